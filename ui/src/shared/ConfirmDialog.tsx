import { overlayClass, overlayStyle } from './dialogStyles';
import { useModal } from './modalStack';

export interface ConfirmAction {
  label: string;
  style: 'primary' | 'danger' | 'ghost' | string;
  action: () => void;
}

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  message: string;
  actions: ConfirmAction[];
  onClose: () => void;
}

function actionStyle(style: string): React.CSSProperties {
  if (style === 'primary')
    return { background: 'var(--brand-accent)', color: 'var(--action-accent-fg)' };
  if (style === 'danger') return { background: 'var(--status-danger)', color: '#fff' };
  return { background: 'var(--bg-surface-subtle)', color: 'var(--text-secondary)' };
}

export function ConfirmDialog({ open, title, message, actions, onClose }: ConfirmDialogProps) {
  useModal(open, onClose);

  if (!open) return null;
  return (
    <div
      className={overlayClass}
      style={overlayStyle}
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="w-80 rounded-md border border-(--border-default) bg-(--bg-surface-elevated) p-5 shadow-lg"
      >
        <h2 className="mb-2 text-sm font-semibold text-(--text-primary)">{title}</h2>
        <p className="mb-5 text-xs text-(--text-secondary)">{message}</p>
        <div className="flex justify-end gap-2">
          {actions.map((a) => (
            <button
              key={a.label}
              type="button"
              className="cursor-pointer rounded px-3 py-1.5 text-xs font-medium"
              style={actionStyle(a.style)}
              onClick={a.action}
            >
              {a.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
