import { Check, ChevronDown, ChevronRight, Wrench, X, Zap } from 'lucide-react';
import { useState } from 'react';
import type { RoutedTool } from '../../api';
import type { PendingApproval } from './useAgentApprovals';
import { answerTime, shownHistory, shownParams, type ApprovalHistoryEntry } from './approvals';

export interface AgentBridgePanelProps {
  pendingRequests: PendingApproval[];
  history: ApprovalHistoryEntry[];
  onApprove: (requestId: string, decision: 'allow_once' | 'allow_session') => void;
  onDeny: (requestId: string) => void;
  collapsed: boolean;
  onToggleCollapse: () => void;
  tools?: RoutedTool[];
  /** Why agents' calls are being refused (the audit log cannot be written). */
  refusal?: string | null;
  onDismissRefusal?: () => void;
}

export function AgentBridgePanel(p: AgentBridgePanelProps) {
  const [toolsOpen, setToolsOpen] = useState(false);
  const count = p.pendingRequests.length;
  const Chevron = p.collapsed ? ChevronRight : ChevronDown;
  const ToolsChevron = toolsOpen ? ChevronDown : ChevronRight;
  return (
    <div data-panel="agent-bridge" className="border-b border-(--border-default) text-xs">
      <button
        type="button"
        aria-expanded={!p.collapsed}
        className="flex w-full cursor-pointer items-center bg-transparent px-3 py-2 text-[11px] font-semibold text-(--text-secondary)"
        onClick={p.onToggleCollapse}
      >
        <Chevron size={12} /> 에이전트 브릿지
        <span className="flex-1" />
        {count > 0 && (
          <span
            data-pending-badge
            className="rounded-full px-1.5 text-[10px]"
            style={{
              background: 'var(--agent-request-border)',
              color: 'var(--agent-request-text)',
            }}
          >
            {count}
          </span>
        )}
      </button>
      {!p.collapsed && (
        <div className="flex flex-col gap-2 px-3 pb-3">
          {p.refusal && (
            <div
              role="alert"
              data-agent-refusal
              className="flex items-start gap-1 rounded border p-2 text-(--status-danger)"
              style={{
                background: 'var(--agent-denied-bg)',
                borderColor: 'var(--agent-denied-border)',
              }}
            >
              <span className="min-w-0 flex-1 break-all">{p.refusal}</span>
              <button
                type="button"
                aria-label="닫기"
                className="shrink-0 cursor-pointer bg-transparent"
                onClick={p.onDismissRefusal}
              >
                <X size={12} />
              </button>
            </div>
          )}
          {p.pendingRequests.map((r, i) => (
            <div
              key={`${r.requestId}-${i}`}
              data-approval-card={r.requestId}
              className="rounded border p-2"
              style={{
                background: 'var(--agent-request-bg)',
                borderColor: 'var(--agent-request-border)',
              }}
            >
              <div className="mb-1 flex items-center font-medium text-(--agent-request-text)">
                <Zap size={12} /> {r.capability}
              </div>
              {r.server && (
                <div data-approval-server className="mb-1 text-(--text-secondary)">
                  실행 서버: {r.server}
                </div>
              )}
              <ApprovalParams params={r.params} />
              <div className="flex gap-1">
                <button
                  type="button"
                  className="cursor-pointer rounded px-2 py-1"
                  style={{ background: 'var(--brand-accent)', color: 'var(--action-accent-fg)' }}
                  onClick={() => p.onApprove(r.requestId, 'allow_once')}
                >
                  허용
                </button>
                <button
                  type="button"
                  className="cursor-pointer rounded border border-(--brand-accent) bg-transparent px-2 py-1 text-(--brand-accent)"
                  onClick={() => p.onApprove(r.requestId, 'allow_session')}
                >
                  세션 허용
                </button>
                <button
                  type="button"
                  className="cursor-pointer rounded border border-(--status-danger) bg-transparent px-2 py-1 text-(--status-danger)"
                  onClick={() => p.onDeny(r.requestId)}
                >
                  거부
                </button>
              </div>
            </div>
          ))}
          {shownHistory(p.history).map((h, i) => (
            <div
              key={`${h.requestId}-${i}`}
              data-history-entry={h.decision}
              className="flex items-center gap-1"
            >
              {h.decision === 'approved' ? (
                <Check size={12} className="shrink-0 text-(--agent-allowed-text)" />
              ) : (
                <X size={12} className="shrink-0 text-(--agent-denied-text)" />
              )}
              <span className="min-w-0 flex-1 truncate text-(--text-secondary)">
                {h.capability}
              </span>
              <span className="text-(--text-tertiary)">{answerTime(h.timestamp)}</span>
            </div>
          ))}
          {p.tools && p.tools.length > 0 && (
            <div>
              <button
                type="button"
                aria-expanded={toolsOpen}
                className="flex cursor-pointer items-center gap-1 bg-transparent text-[10px] text-(--text-secondary)"
                onClick={() => setToolsOpen((o) => !o)}
              >
                <ToolsChevron size={10} />
                <Wrench size={10} />
                활성 도구 ({p.tools.length})
              </button>
              {toolsOpen && (
                <div className="mt-1 flex flex-wrap gap-1">
                  {p.tools.map((t, i) => (
                    <span
                      key={`${t.serverId}-${t.tool.name}-${i}`}
                      data-tool-chip
                      title={t.tool.description || t.tool.name}
                      className="rounded bg-(--bg-surface-subtle) px-1.5 py-0.5 text-[10px] text-(--text-secondary)"
                    >
                      {t.tool.name}
                      <span className="text-(--text-tertiary)">({t.serverName})</span>
                    </span>
                  ))}
                </div>
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

/** Everything the tool will get: scrollable, in a fixed-width font, long lines wrapped. */
function ApprovalParams({ params }: { params: unknown }) {
  const shown = shownParams(params);
  return (
    <div className="mb-2">
      <pre
        data-approval-params
        tabIndex={0}
        className="max-h-60 overflow-auto rounded bg-(--bg-terminal) p-1 font-mono text-[11px] break-all whitespace-break-spaces text-(--text-secondary)"
      >
        {shown.text}
      </pre>
      <div data-approval-size className="mt-0.5 text-[10px] text-(--text-tertiary)">
        {shown.bytes.toLocaleString('ko-KR')}바이트
      </div>
    </div>
  );
}
