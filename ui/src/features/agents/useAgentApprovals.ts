import { useCallback, useEffect, useState } from 'react';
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
  approve: (requestId: string, decision: 'allow_once' | 'allow_session') => void;
  deny: (requestId: string) => void;
}

export function useAgentApprovals(): AgentApprovalsState {
  const [pending, setPending] = useState<PendingApproval[]>([]);

  const drop = useCallback((requestId: string) => {
    setPending((list) => list.filter((p) => p.requestId !== requestId));
  }, []);

  useEffect(() => {
    const subs = [
      api.onApprovalRequired((payload) => {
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
      api.onAgentCompleted((payload) => drop(payload.request_id)),
      api.onAgentDenied((payload) => drop(payload.request_id)),
      // The core stopped waiting (time-out or relay stopped): an answer could no longer count.
      api.onAgentFailed((payload) => drop(payload.request_id)),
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

  return { pendingApprovals: pending, approve, deny };
}
