import { ChevronDown, ChevronRight } from 'lucide-react';
import type { ReactNode } from 'react';
import type { SessionInfo } from '../../api';

export interface SessionInfoPanelProps {
  session: SessionInfo | null;
  forwardCount: number;
  mcpForwardCount: number;
  mcpRelayActive: boolean;
  terminalSize?: { cols: number; rows: number };
  collapsed: boolean;
  onToggleCollapse: () => void;
}

function InfoRow({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-2 py-0.5 text-xs" data-info-row={label}>
      <span className="text-(--text-tertiary)">{label}</span>
      <span className="truncate text-(--text-secondary)">{value}</span>
    </div>
  );
}

function StatusRow({
  label,
  active,
  activeLabel,
  inactiveLabel,
}: {
  label: string;
  active: boolean;
  activeLabel: string;
  inactiveLabel: string;
}) {
  return (
    <InfoRow
      label={label}
      value={
        <span className="flex items-center gap-1.5" data-active={active}>
          <span
            className="inline-block h-2 w-2 shrink-0 rounded-full border"
            style={
              active
                ? { background: 'var(--status-success)', borderColor: 'var(--status-success)' }
                : { background: 'transparent', borderColor: 'var(--text-tertiary)' }
            }
          />
          {active ? activeLabel : inactiveLabel}
        </span>
      }
    />
  );
}

function Block({ title, last, children }: { title: string; last?: boolean; children: ReactNode }) {
  return (
    <div className={`px-3 py-2 ${last ? '' : 'border-b border-(--border-default)'}`}>
      <div className="mb-1 text-[11px] font-semibold text-(--text-tertiary)">{title}</div>
      {children}
    </div>
  );
}

/** The state text of a session: a failed session arrives from the core as {"Failed": text}. */
export const statusLabel = (status: unknown) => (typeof status === 'string' ? status : '오류');

export function SessionInfoPanel(p: SessionInfoPanelProps) {
  const Chevron = p.collapsed ? ChevronRight : ChevronDown;
  const s = p.session;
  return (
    <div data-panel="session-info">
      <button
        type="button"
        aria-expanded={!p.collapsed}
        className="flex w-full cursor-pointer items-center gap-1 bg-transparent px-3 py-2 text-left text-xs font-semibold text-(--text-tertiary)"
        onClick={p.onToggleCollapse}
      >
        <Chevron size={12} />
        <span> 세션 정보</span>
      </button>
      {!p.collapsed &&
        (s ? (
          <>
            <Block title="연결">
              <InfoRow label="호스트" value={`${s.host}:${s.port}`} />
              <InfoRow label="사용자" value={s.username} />
              <StatusRow
                label="상태"
                active={s.status === 'Running'}
                activeLabel="연결됨"
                inactiveLabel={statusLabel(s.status)}
              />
            </Block>
            <Block title="리소스">
              <InfoRow label="포트 포워드" value={`${p.forwardCount}개 활성`} />
              <InfoRow label="MCP 포워드" value={`${p.mcpForwardCount}개 활성`} />
              <StatusRow
                label="MCP 릴레이"
                active={p.mcpRelayActive}
                activeLabel="활성"
                inactiveLabel="비활성"
              />
            </Block>
            {p.terminalSize && (
              <Block title="터미널" last>
                <InfoRow label="크기" value={`${p.terminalSize.cols}×${p.terminalSize.rows}`} />
                <InfoRow label="인코딩" value="UTF-8" />
              </Block>
            )}
          </>
        ) : (
          <p className="px-3 py-3 text-center text-xs text-(--text-tertiary)">세션을 선택하세요</p>
        ))}
    </div>
  );
}
