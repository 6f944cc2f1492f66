import { useCallback, useEffect, useState } from 'react';
import type { McpServerConfig, SessionInfo } from '../../api';
import type { ApprovalHistoryEntry } from './approvals';
import { useAgentApprovals, type AgentApprovalsState } from './useAgentApprovals';
import { useMcpServers, type McpServersState } from './useMcpServers';
import { useRemoteAccess, type RemoteAccessState } from './useRemoteAccess';

export interface AgentsState {
  mcp: McpServersState;
  remote: RemoteAccessState;
  approvals: AgentApprovalsState;
  /** The answers given in this window, oldest first. */
  history: ApprovalHistoryEntry[];
  approve: (requestId: string, decision: 'allow_once' | 'allow_session') => void;
  deny: (requestId: string) => void;
  bridgeCollapsed: boolean;
  toggleBridgeCollapsed: () => void;
  /** The server dialog: open, and the server it edits (none when adding). */
  editorOpen: boolean;
  editConfig: McpServerConfig | null;
  addServer: () => void;
  editServer: (id: string) => void;
  closeEditor: () => void;
}

/**
 * The MCP servers, the relay and remote access, and the agents' approval requests. A request
 * that arrives opens the right sidebar, where it is answered.
 */
export function useAgents(
  sessions: SessionInfo[],
  showSession: (sessionId: string) => void,
  openRightSidebar: () => void,
): AgentsState {
  const mcp = useMcpServers();
  const approvals = useAgentApprovals();
  const remote = useRemoteAccess(
    sessions,
    mcp.refresh,
    showSession,
    useCallback((id: string) => {
      document
        .querySelector<HTMLTextAreaElement>(`[data-session-container="${id}"] textarea`)
        ?.focus({ preventScroll: true });
    }, []),
  );
  const [history, setHistory] = useState<ApprovalHistoryEntry[]>([]);
  const [bridgeCollapsed, setBridgeCollapsed] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [editConfig, setEditConfig] = useState<McpServerConfig | null>(null);

  const pendingCount = approvals.pendingApprovals.length;
  useEffect(() => {
    if (pendingCount > 0) openRightSidebar();
  }, [pendingCount, openRightSidebar]);

  const recordAnswer = (requestId: string, decision: ApprovalHistoryEntry['decision']) => {
    const request = approvals.pendingApprovals.find((r) => r.requestId === requestId);
    return request
      ? () =>
          setHistory((h) => [
            ...h,
            { requestId, capability: request.capability, decision, timestamp: Date.now() },
          ])
      : () => {};
  };
  const approve = (requestId: string, decision: 'allow_once' | 'allow_session') => {
    const record = recordAnswer(requestId, 'approved');
    approvals.approve(requestId, decision);
    record();
  };
  const deny = (requestId: string) => {
    const record = recordAnswer(requestId, 'denied');
    approvals.deny(requestId);
    record();
  };

  return {
    mcp,
    remote,
    approvals,
    history,
    approve,
    deny,
    bridgeCollapsed,
    toggleBridgeCollapsed: () => setBridgeCollapsed((c) => !c),
    editorOpen,
    editConfig,
    addServer: () => {
      setEditConfig(null);
      setEditorOpen(true);
    },
    editServer: (id: string) => {
      const found = mcp.servers.find((s) => s.config.id === id);
      if (!found) return;
      setEditConfig(found.config);
      setEditorOpen(true);
    },
    closeEditor: () => {
      setEditorOpen(false);
      setEditConfig(null);
    },
  };
}
