import { Bot, Cable, Circle, CircleArrowDown, Zap } from 'lucide-react';
import type { ReactNode } from 'react';
import type { SessionInfo } from '../../api';
import { isCheckingLink } from '../../lib/sessions';

export interface StatusBarProps {
  activeSession: SessionInfo | null;
  forwardCount?: number;
  mcpRunning?: number;
  mcpTotal?: number;
  terminalSize?: { cols: number; rows: number };
  pendingAgentRequests?: number;
  updateAvailable?: boolean;
  onSessionClick?: () => void;
  onPortsClick?: () => void;
  onMcpClick?: () => void;
  onAgentClick?: () => void;
  onUpdateClick?: () => void;
}

function Item({
  onClick,
  children,
  pulse,
  label,
}: {
  onClick?: () => void;
  children: ReactNode;
  pulse?: boolean;
  /** The button's name where its content is an icon alone. */
  label?: string;
}) {
  const cls = `flex items-center gap-1 ${pulse ? 'animate-pulse' : ''}`;
  return onClick ? (
    <button
      type="button"
      className={`${cls} cursor-pointer bg-transparent p-0 text-inherit hover:opacity-80`}
      aria-label={label}
      title={label}
      onClick={onClick}
    >
      {children}
    </button>
  ) : (
    <span className={cls}>{children}</span>
  );
}

export function StatusBar(p: StatusBarProps) {
  const status = p.activeSession?.status;
  const running = status === 'Running';
  const checking = status !== undefined && isCheckingLink(status);
  const connecting = status === 'Connecting' || checking;
  // "끊김" also covers no active session at all.
  const forwards = p.forwardCount ?? 0;
  const pending = p.pendingAgentRequests ?? 0;
  return (
    <footer
      data-status-bar
      className="flex h-6 shrink-0 items-center justify-between px-3 text-xs text-[#FFFFFF] select-none"
      style={{ background: running ? 'var(--bg-statusbar)' : 'var(--bg-statusbar-disconnected)' }}
    >
      <div className="flex items-center gap-3">
        <Item>
          <Circle
            size={8}
            fill={running ? 'currentColor' : 'none'}
            className={connecting ? 'animate-pulse' : undefined}
          />
          <span>
            {running ? '연결됨' : checking ? '연결 확인 중' : connecting ? '연결 중' : '끊김'}
          </span>
        </Item>
        {p.activeSession && (
          <Item onClick={p.onSessionClick}>
            {p.activeSession.username}@{p.activeSession.host}
          </Item>
        )}
        {forwards > 0 && (
          <Item onClick={p.onPortsClick}>
            <Cable size={14} />
            {forwards}
          </Item>
        )}
      </div>
      <div className="flex items-center gap-3">
        <Item onClick={p.onMcpClick}>
          <Bot size={14} />
          {p.mcpRunning ?? 0}/{p.mcpTotal ?? 0}
        </Item>
        {p.updateAvailable && (
          <Item onClick={p.onUpdateClick} pulse>
            <CircleArrowDown size={14} />
            업데이트
          </Item>
        )}
        <span>UTF-8</span>
        {p.terminalSize && (
          <span data-terminal-size>
            {p.terminalSize.cols}×{p.terminalSize.rows}
          </span>
        )}
        <Item
          onClick={p.onAgentClick}
          pulse={pending > 0}
          label={pending > 0 ? `에이전트 요청 ${pending}개` : '에이전트 요청'}
        >
          <Zap size={14} />
          {pending > 0 && `${pending} 요청`}
        </Item>
      </div>
    </footer>
  );
}
