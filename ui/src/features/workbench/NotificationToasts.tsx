import type { NotificationType, PageNotification } from '../../lib/sessions';

export const NOTIFICATION_STYLES: Record<
  NotificationType,
  { background: string; border: string; icon: string }
> = {
  error: {
    background: 'var(--agent-denied-bg)',
    border: 'var(--agent-denied-border)',
    icon: 'var(--status-danger)',
  },
  warning: {
    background: 'var(--agent-request-bg)',
    border: 'var(--agent-request-border)',
    icon: 'var(--status-warning)',
  },
  info: {
    background: 'var(--bg-surface-elevated)',
    border: 'var(--border-default)',
    icon: 'var(--status-info)',
  },
  success: {
    background: 'var(--agent-allowed-bg)',
    border: 'var(--agent-allowed-border)',
    icon: 'var(--status-success)',
  },
};

export const NOTIFICATION_ICONS: Record<NotificationType, string> = {
  error: '✗',
  warning: '⚠',
  info: 'ℹ',
  success: '✓',
};

export interface NotificationToastsProps {
  notifications: PageNotification[];
  onDismiss: (id: string) => void;
}

export function NotificationToasts({ notifications, onDismiss }: NotificationToastsProps) {
  if (notifications.length === 0) return null;
  // Below the 35 px title bar, so the window buttons stay within reach.
  return (
    <div className="fixed top-[43px] right-4 z-50 flex max-w-sm flex-col gap-2">
      {notifications.map((n) => {
        const style = NOTIFICATION_STYLES[n.type] ?? NOTIFICATION_STYLES.info;
        return (
          <div
            key={n.id}
            role="status"
            data-notification={n.type}
            className="flex items-start gap-2 rounded-md border px-3 py-2.5 transition-all"
            style={{
              background: style.background,
              borderColor: style.border,
              boxShadow: 'var(--shadow-md)',
            }}
          >
            <span className="shrink-0 text-base leading-5" style={{ color: style.icon }}>
              {NOTIFICATION_ICONS[n.type] ?? NOTIFICATION_ICONS.info}
            </span>
            <span className="min-w-0 flex-1 pt-0.5 text-xs break-words text-(--text-primary)">
              {n.message}
            </span>
            <button
              type="button"
              aria-label="닫기"
              className="cursor-pointer bg-transparent p-0 pt-0.5 text-xs text-(--text-tertiary) opacity-60 hover:opacity-100"
              onClick={() => onDismiss(n.id)}
            >
              ✕
            </button>
          </div>
        );
      })}
    </div>
  );
}
