import { formatBytes, type TransferItem } from './transfers';

export interface TransferToastsProps {
  transfers: TransferItem[];
  onCancel: (transferId: string) => void;
}

const CARD_BG = {
  completed: 'var(--status-success, #00C4B4)',
  failed: 'var(--status-danger, #F07C7C)',
  preparing: 'var(--bg-surface-elevated, #182739)',
  uploading: 'var(--bg-surface-elevated, #182739)',
  downloading: 'var(--bg-surface-elevated, #182739)',
};
const MARK = { completed: '✓ ', failed: '✗ ', preparing: '', uploading: '', downloading: '' };
const TERTIARY = 'var(--text-tertiary, #8FA4B7)';

function progressText(t: TransferItem): string {
  if (t.status === 'downloading') return '다운로드 중...';
  const pct = `${Math.round(t.percentage)}%`;
  const counted =
    t.totalBytes > 0 ? `${pct} • ${formatBytes(t.bytesSent)} / ${formatBytes(t.totalBytes)}` : pct;
  return t.status === 'preparing' ? `준비 중... ${counted}` : counted;
}

export function TransferToasts({ transfers, onCancel }: TransferToastsProps) {
  if (transfers.length === 0) return null;
  return (
    <div
      style={{
        position: 'fixed',
        bottom: 40,
        right: 16,
        zIndex: 1000,
        display: 'flex',
        flexDirection: 'column',
        gap: 8,
        maxWidth: 320,
      }}
    >
      {transfers.map((t) => {
        const sending = t.status === 'uploading' || t.status === 'preparing';
        const moving = sending || t.status === 'downloading';
        const downloading = t.status === 'downloading';
        return (
          <div
            key={t.id}
            data-transfer={t.id}
            data-transfer-status={t.status}
            style={{
              background: CARD_BG[t.status],
              borderRadius: 8,
              padding: 12,
              color: 'var(--text-primary, #E8EDF2)',
              boxShadow: '0 4px 12px rgba(0, 0, 0, 0.3)',
            }}
          >
            <div
              style={{
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'space-between',
                marginBottom: 6,
              }}
            >
              <span
                data-transfer-name
                style={{
                  maxWidth: 240,
                  overflow: 'hidden',
                  textOverflow: 'ellipsis',
                  whiteSpace: 'nowrap',
                  fontSize: 13,
                  fontWeight: 500,
                }}
              >
                {MARK[t.status] + t.filename}
              </span>
              {sending && (
                <button
                  type="button"
                  aria-label="전송 취소"
                  title="전송 취소"
                  onClick={() => onCancel(t.id)}
                  style={{
                    background: 'none',
                    border: 'none',
                    cursor: 'pointer',
                    fontSize: 14,
                    color: TERTIARY,
                    padding: 0,
                  }}
                >
                  ✕
                </button>
              )}
            </div>
            {moving && (
              <>
                <div
                  style={{
                    height: 4,
                    borderRadius: 2,
                    background: 'rgba(255, 255, 255, 0.1)',
                    overflow: 'hidden',
                  }}
                >
                  <div
                    data-transfer-bar
                    style={{
                      height: '100%',
                      background: 'var(--brand-accent, #00C4B4)',
                      width: downloading ? '100%' : `${t.percentage}%`,
                      transition: 'width 0.2s ease',
                      ...(downloading
                        ? { opacity: 0.6, animation: 'pulse 1.5s ease-in-out infinite' }
                        : {}),
                    }}
                  />
                </div>
                <div data-transfer-progress style={{ fontSize: 11, color: TERTIARY, marginTop: 4 }}>
                  {progressText(t)}
                </div>
              </>
            )}
            {t.status === 'failed' && t.error && (
              <div data-transfer-detail style={{ fontSize: 11, opacity: 0.9 }}>
                {t.error}
              </div>
            )}
            {t.status === 'completed' && t.remotePath && (
              <div data-transfer-detail style={{ fontSize: 11, opacity: 0.9 }}>
                {t.remotePath}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
