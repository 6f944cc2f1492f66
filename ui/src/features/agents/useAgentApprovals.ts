import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../../api';
import type { ApprovalDecision } from '../../api';

export interface PendingApproval {
  requestId: string;
  sessionId: string;
  capability: string;
  params: unknown;
  autoApproved: boolean;
  /** The server that runs the call once allowed. */
  server?: string;
}

export interface AgentApprovalsState {
  pendingApprovals: PendingApproval[];
  /**
   * Why the core refused an agent's call before any card was asked (the audit log cannot be
   * written), until a later request shows calls go on or the user dismisses it.
   */
  refusal: string | null;
  dismissRefusal: () => void;
  approve: (requestId: string, decision: 'allow_once' | 'allow_session') => void;
  deny: (requestId: string) => void;
}

export function useAgentApprovals(): AgentApprovalsState {
  const [pending, setPending] = useState<PendingApproval[]>([]);
  const [refusal, setRefusal] = useState<string | null>(null);
  // Every request this page was asked about: a failure of any other was a refusal.
  const asked = useRef(new Set<string>());

  const drop = useCallback((requestId: string) => {
    setPending((list) => list.filter((p) => p.requestId !== requestId));
  }, []);

  useEffect(() => {
    const subs = [
      api.onApprovalRequired((payload) => {
        asked.current.add(payload.request_id);
        setRefusal(null);
        // Allowed by policy already: nobody waits for an answer.
        if (payload.auto_approved === true) return;
        setPending((list) => [
          ...list,
          {
            requestId: payload.request_id,
            sessionId: payload.session_id,
            capability: payload.capability,
            params: payload.params,
            autoApproved: false,
            ...(payload.server !== undefined && { server: payload.server }),
          },
        ]);
      }),
      api.onAgentCompleted((payload) => {
        setRefusal(null);
        drop(payload.request_id);
      }),
      api.onAgentDenied((payload) => drop(payload.request_id)),
      // The core stopped waiting (time-out or relay stopped): an answer could no longer count.
      api.onAgentFailed((payload) => {
        if (!asked.current.has(payload.request_id)) setRefusal(payload.error ?? null);
        drop(payload.request_id);
      }),
    ];
    return () => api.releaseAll(subs);
  }, [drop]);

  const answer = useCallback(
    (requestId: string, decision: ApprovalDecision, failure: string) => {
      api.respondApproval(requestId, decision).catch((err) => console.error(failure, err));
      drop(requestId);
    },
    [drop],
  );

  const approve = useCallback(
    (requestId: string, decision: 'allow_once' | 'allow_session') =>
      answer(requestId, decision, '승인 응답 실패:'),
    [answer],
  );
  const deny = useCallback(
    (requestId: string) => answer(requestId, 'deny', '거부 응답 실패:'),
    [answer],
  );

  const dismissRefusal = useCallback(() => setRefusal(null), []);

  return { pendingApprovals: pending, refusal, dismissRefusal, approve, deny };
}
