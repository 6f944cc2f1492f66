import type { SessionInfo } from '../../api';
import { errorMessage } from '../../lib/sessions';
import { AgentBridgePanel } from './AgentBridgePanel';
import { McpPanel } from './McpPanel';
import { McpServerDialog } from './McpServerDialog';
import type { AgentsState } from './useAgents';

/** The sidebar's MCP panel: servers, the relay switch and remote access per session. */
export function McpServersPanel({
  agents,
  sessions,
  sessionLabels,
  onFailure,
}: {
  agents: AgentsState;
  sessions: SessionInfo[];
  sessionLabels: Record<string, string>;
  /** A change the panel asked for failed: the text to show the user. */
  onFailure: (message: string) => void;
}) {
  const failed = (what: string) => (err: unknown) => onFailure(`${what}: ${errorMessage(err)}`);
  const { mcp, remote } = agents;
  return (
    <McpPanel
      servers={mcp.servers}
      relayStatus={remote.relayStatus}
      relayError={remote.relayError}
      sessions={sessions}
      forwardedSessions={remote.forwardedSessions}
      sessionLabels={sessionLabels}
      onStart={(id) => void mcp.startServer(id).catch(failed('MCP 서버 시작 실패'))}
      onStop={(id) => void mcp.stopServer(id).catch(failed('MCP 서버 중지 실패'))}
      onRemove={(id) => void mcp.unregisterServer(id).catch(failed('MCP 서버 삭제 실패'))}
      onEdit={agents.editServer}
      onAdd={agents.addServer}
      onRelayToggle={() => void remote.toggleRelay()}
      onSetupRemoteAccess={remote.setupRemoteAccess}
      onTeardownRemoteAccess={remote.teardownRemoteAccess}
    />
  );
}

/** The right sidebar's approval requests, their answers and the tools agents can reach. */
export function ApprovalsPanel({ agents }: { agents: AgentsState }) {
  return (
    <AgentBridgePanel
      pendingRequests={agents.approvals.pendingApprovals}
      history={agents.history}
      onApprove={agents.approve}
      onDeny={agents.deny}
      collapsed={agents.bridgeCollapsed}
      onToggleCollapse={agents.toggleBridgeCollapsed}
      tools={agents.mcp.tools}
      refusal={agents.approvals.refusal}
      onDismissRefusal={agents.approvals.dismissRefusal}
    />
  );
}

/** The dialog that adds a server or edits the one chosen. */
export function McpServerEditor({ agents }: { agents: AgentsState }) {
  const { mcp, editConfig } = agents;
  return (
    <McpServerDialog
      open={agents.editorOpen}
      editConfig={editConfig}
      onSubmit={(config) => (editConfig ? mcp.updateServer(config) : mcp.registerServer(config))}
      onClose={agents.closeEditor}
    />
  );
}
