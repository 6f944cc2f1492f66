import { ChevronDown, ExternalLink, Play, Plus, Save, X } from 'lucide-react';
import type { SessionInfo } from '../../api';
import {
  activeForwards,
  forwardGroupLabel,
  groupForwards,
  type DetectedPort,
  type ForwardItem,
} from './forwards';
import { isLocalSession } from '../../lib/sessions';

export interface PortForwardingPanelProps {
  forwards: ForwardItem[];
  detectedPorts: DetectedPort[];
  sessions: SessionInfo[];
  activeSessionId: string | null;
  sessionLabels: Record<string, string>;
  onCloseForward: (forwardId: string) => void;
  onOpenBrowser: (url: string) => void;
  onForwardPort: (port: number, sessionId: string) => void;
  onNewForward: () => void;
  onSaveToProfile?: (sessionId: string, forwards: ForwardItem[]) => void;
}

const iconBtn =
  'flex h-5 w-5 shrink-0 cursor-pointer items-center justify-center rounded bg-transparent p-0 text-(--text-tertiary) hover:bg-(--bg-surface-subtle) hover:text-(--text-primary)';
const sectionCls =
  'flex items-center gap-1 px-3 py-1.5 text-[11px] font-semibold tracking-wide text-(--text-tertiary) uppercase';

export function PortForwardingPanel(p: PortForwardingPanelProps) {
  const active = activeForwards(p.forwards);
  const groups = groupForwards(p.forwards);
  const offered = p.detectedPorts.filter((d) => !d.dismissed);
  const noSessions = p.sessions.length === 0;
  // A local shell's port is already on this machine; a forward needs an SSH session.
  const canForward = (sessionId: string) => {
    const s = p.sessions.find((x) => x.id === sessionId);
    return !s || !isLocalSession(s);
  };

  return (
    <div className="flex h-full flex-col" data-panel="ports">
      <div className="flex h-9 shrink-0 items-center justify-between border-b border-(--border-default) px-3">
        <span className="text-xs font-semibold text-(--text-tertiary)">포트 포워딩</span>
        <button
          type="button"
          title="포트 포워드"
          disabled={noSessions}
          className={`${iconBtn} h-6! w-6! disabled:cursor-not-allowed disabled:opacity-30`}
          onClick={p.onNewForward}
        >
          <Plus size={14} />
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto py-1">
        <div className={sectionCls}>
          <ChevronDown size={12} />
          <span> 활성 포워드 ({active.length})</span>
        </div>
        {active.length === 0 && (
          <p className="px-5 py-1 text-xs text-(--text-tertiary)">활성 포워드 없음</p>
        )}
        {groups.map(([sessionId, items]) => (
          <div key={sessionId} data-forward-group={sessionId} className="mb-1">
            <div className="flex items-center justify-between px-4 py-0.5">
              <span
                className="truncate text-[11px]"
                style={{
                  color:
                    sessionId === p.activeSessionId
                      ? 'var(--brand-accent)'
                      : 'var(--text-tertiary)',
                }}
              >
                {forwardGroupLabel(sessionId, p.sessions, p.sessionLabels)}
              </span>
              {p.onSaveToProfile && (
                <button
                  type="button"
                  title="프로필에 포워딩 규칙 저장"
                  className={iconBtn}
                  onClick={() => p.onSaveToProfile?.(sessionId, items)}
                >
                  <Save size={12} />
                </button>
              )}
            </div>
            {items.map((f) => (
              <div
                key={f.id}
                data-forward={f.id}
                className="flex items-center gap-2 py-0.5 pr-3 pl-6 text-xs text-(--text-secondary)"
              >
                <span className="h-2 w-2 shrink-0 rounded-full bg-(--status-success)" />
                <span className="min-w-0 flex-1 truncate font-mono">
                  :{f.localPort} → :{f.remotePort}
                </span>
                <button
                  type="button"
                  title="브라우저 열기"
                  className={iconBtn}
                  onClick={() => p.onOpenBrowser(f.suggestedUrl)}
                >
                  <ExternalLink size={12} />
                </button>
                <button
                  type="button"
                  title="닫기"
                  className={iconBtn}
                  onClick={() => p.onCloseForward(f.id)}
                >
                  <X size={12} />
                </button>
              </div>
            ))}
          </div>
        ))}
        {offered.length > 0 && (
          <>
            <div className={`${sectionCls} mt-2`}>
              <ChevronDown size={12} />
              <span> 감지된 포트</span>
            </div>
            {offered.map((d) => (
              <div
                key={`${d.sessionId}:${d.port}`}
                data-detected-port={d.port}
                className="flex items-center gap-2 py-0.5 pr-3 pl-6 text-xs text-(--text-secondary)"
              >
                <span className="min-w-0 flex-1 truncate font-mono">
                  {d.port} ({d.label || d.scheme})
                </span>
                {canForward(d.sessionId) && (
                  <button
                    type="button"
                    title="포워드"
                    className="flex h-5 w-5 shrink-0 cursor-pointer items-center justify-center rounded bg-(--brand-accent) p-0 text-(--action-accent-fg)"
                    onClick={() => p.onForwardPort(d.port, d.sessionId)}
                  >
                    <Play size={10} fill="currentColor" />
                  </button>
                )}
              </div>
            ))}
          </>
        )}
      </div>
    </div>
  );
}
