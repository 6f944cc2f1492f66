import { useState } from 'react';
import { AppWindow, Monitor } from 'lucide-react';
import * as api from '../../api';
import type { ScreenshotMode } from '../../api';
import { useModal } from '../../shared/modalStack';

export const SCREENSHOT_MODES = [
  { mode: 'fullscreen', label: '전체 화면 캡처', icon: Monitor },
  { mode: 'active_window', label: '활성 창 캡처', icon: AppWindow },
] as const satisfies readonly { mode: ScreenshotMode; label: string; icon: unknown }[];

export interface ScreenshotMenuProps {
  open: boolean;
  onClose: () => void;
  sessionId: string | null;
}

/** Captures the screen or the active window and uploads the PNG into the session's upload folder. */
async function captureInto(sessionId: string, mode: ScreenshotMode) {
  try {
    const png = await api.captureScreenshot(mode);
    await api.uploadBlob(sessionId, Uint8Array.from(png), `capture-${Date.now()}.png`);
  } catch (err) {
    console.error('Screenshot capture failed:', err);
  }
}

export function ScreenshotMenu({ open, onClose, sessionId }: ScreenshotMenuProps) {
  const [hovered, setHovered] = useState<ScreenshotMode | null>(null);
  useModal(open, onClose);
  if (!open) return null;
  return (
    <>
      <div
        data-screenshot-backdrop
        style={{ position: 'fixed', inset: 0, zIndex: 999, background: 'transparent' }}
        onClick={onClose}
      />
      <div
        data-screenshot-menu
        data-dialog="screenshot"
        style={{
          position: 'fixed',
          top: '50%',
          left: '50%',
          transform: 'translate(-50%, -50%)',
          zIndex: 1000,
          minWidth: 220,
          background: 'var(--bg-surface-elevated, #182739)',
          borderRadius: 12,
          padding: 8,
          boxShadow: '0 8px 24px rgba(0, 0, 0, 0.4)',
        }}
      >
        <div
          style={{
            fontSize: 12,
            fontWeight: 600,
            textTransform: 'uppercase',
            letterSpacing: '0.5px',
            color: 'var(--text-tertiary, #8FA4B7)',
            padding: '8px 12px',
          }}
        >
          스크린샷
        </div>
        {SCREENSHOT_MODES.map(({ mode, label, icon: Icon }) => (
          <button
            key={mode}
            type="button"
            onMouseEnter={() => setHovered(mode)}
            onMouseLeave={() => setHovered(null)}
            onClick={() => {
              onClose();
              if (sessionId) void captureInto(sessionId, mode);
            }}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 10,
              width: '100%',
              textAlign: 'left',
              fontSize: 14,
              color: 'var(--text-primary, #E8EDF2)',
              padding: '10px 12px',
              borderRadius: 8,
              border: 'none',
              cursor: 'pointer',
              background: hovered === mode ? 'rgba(255, 255, 255, 0.08)' : 'none',
            }}
          >
            <Icon size={18} strokeWidth={1.5} style={{ color: 'var(--text-secondary)' }} />
            {label}
          </button>
        ))}
      </div>
    </>
  );
}
