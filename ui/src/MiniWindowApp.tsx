import type { TabData } from './api';
import { useSettings } from './features/settings/useSettings';
import { TerminalView } from './features/terminal/TerminalView';
import { useHeldTab } from './features/terminal/useHeldTab';
import { MiniTitleBar } from './features/workbench/MiniTitleBar';
import { ConnectionBanner } from './shared/ConnectionBanner';

export function miniWindowTitle(tab: TabData | null | undefined): string {
  if (!tab) return '로딩 중...';
  return tab.customLabel || tab.label || '터미널';
}

/** The page of a mini window: one torn-off terminal tab, until merged back or closed. */
export function MiniWindowApp() {
  const { settings } = useSettings();
  const { held, merge, close } = useHeldTab();

  return (
    <div
      className="flex h-screen w-screen flex-col overflow-hidden"
      style={{
        background: 'var(--bg-canvas, #0a0f1a)',
        color: 'var(--text-primary, #cccccc)',
      }}
    >
      <ConnectionBanner />
      <MiniTitleBar
        title={miniWindowTitle(held?.tabData)}
        canMerge={!!held}
        onMergeToMain={merge}
        onClose={() => void close()}
      />
      <div className="relative min-h-0 flex-1 overflow-hidden">
        {held ? (
          <TerminalView
            sessionId={held.tabData.sessionId}
            settings={settings}
            active
            initialData={held.buffer}
          />
        ) : (
          <div className="flex h-full items-center justify-center text-[13px] opacity-50">
            로딩 중...
          </div>
        )}
      </div>
    </div>
  );
}
