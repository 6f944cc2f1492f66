import { CircleAlert, Pencil, Play, Square, X } from 'lucide-react';
import type { ReactNode } from 'react';
import type { McpServerView } from '../../api';
import { statusTone } from './mcp';

export interface ExternalServerActions {
  onStart: (id: string) => void;
  onStop: (id: string) => void;
  onRemove: (id: string) => void;
  onEdit: (id: string) => void;
}

function RowButton({
  title,
  danger = false,
  onClick,
  children,
}: {
  title: string;
  danger?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={title}
      className={
        danger
          ? 'cursor-pointer bg-transparent text-(--status-danger)'
          : 'cursor-pointer bg-transparent text-(--text-tertiary) hover:text-(--text-primary)'
      }
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** One server the user added, with its state, its command and its buttons. */
export function ExternalServerRow({
  server,
  onEdit,
  onStart,
  onStop,
  onRemove,
}: { server: McpServerView } & ExternalServerActions) {
  const { config, status, tools } = server;
  const tone = statusTone(status);
  const dot =
    tone === 'running'
      ? 'var(--status-success)'
      : tone === 'error'
        ? 'var(--status-danger)'
        : 'var(--text-tertiary)';
  const id = config.id;
  return (
    <div
      data-server-row={id}
      data-status={tone}
      className="border-b border-(--border-subtle) px-3 py-1.5"
    >
      <div className="flex items-center gap-2">
        <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: dot }} />
        <span className="min-w-0 flex-1 truncate">{config.name}</span>
        {tools.length > 0 && (
          <span
            data-tool-count
            className="rounded bg-(--bg-surface-subtle) px-1 text-[10px] text-(--text-secondary)"
          >
            {tools.length} 도구
          </span>
        )}
        <RowButton title="편집" onClick={() => onEdit(id)}>
          <Pencil size={12} />
        </RowButton>
        {status === 'running' ? (
          <RowButton title="중지" onClick={() => onStop(id)}>
            <Square size={12} fill="currentColor" />
          </RowButton>
        ) : (
          <RowButton title="시작" onClick={() => onStart(id)}>
            <Play size={12} fill="currentColor" />
          </RowButton>
        )}
        <RowButton title="삭제" danger onClick={() => onRemove(id)}>
          <X size={12} />
        </RowButton>
      </div>
      {config.command && (
        <div className="mt-0.5 truncate font-mono text-[10px] text-(--text-tertiary)">
          {config.command} {(config.args ?? []).join(' ')}
        </div>
      )}
      {typeof status === 'object' && status !== null && 'error' in status && (
        <div className="mt-0.5 flex items-start gap-1 break-all text-[10px] text-(--status-danger)">
          <CircleAlert size={10} className="mt-0.5 shrink-0" />
          {status.error}
        </div>
      )}
    </div>
  );
}
