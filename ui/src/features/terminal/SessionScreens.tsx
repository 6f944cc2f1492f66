import type { RefObject } from 'react';
import type { SessionInfo } from '../../api';
import type { AppSettings } from '../../lib/settings';
import { newSplit, paneLabel, pickerCandidates } from './split';
import { terminalTabId, type Tab } from '../../lib/tabModel';
import type { TerminalSize } from '../../emulator/types';
import { SessionPickerPopup, SplitDivider, SplitPaneHeader } from './SplitPanes';
import { TerminalView } from './TerminalView';
import type { SplitPanes } from './useSplit';
import type { TerminalViews } from './useTerminalViews';

export interface SessionScreensProps {
  sessions: SessionInfo[];
  tabs: Tab[];
  activeTabId: string | null;
  activeSessionId: string | null;
  settings: AppSettings;
  panes: SplitPanes;
  views: TerminalViews;
  /** The content area the split divider measures against. */
  containerRef: RefObject<HTMLDivElement | null>;
  searchQuery: string | undefined;
  onResize: (size: TerminalSize) => void;
}

/**
 * One screen per session, all kept mounted and only the active tab's shown, so switching tabs
 * never re-creates an emulator. The split and its session picker belong to the active terminal
 * tab; its right pane's view lives beside the screens, not in one of them, so it is made when
 * the split is made or its session changes and stays through tab switches.
 */
export function SessionScreens({
  sessions,
  tabs,
  activeTabId,
  activeSessionId,
  settings,
  panes,
  views,
  containerRef,
  searchQuery,
  onResize,
}: SessionScreensProps) {
  const { split, setSplit, pickerOpen, setPickerOpen, focusPane } = panes;
  // While a tab that is no terminal is active, the split waits, hidden, for the next one.
  const terminalShown = sessions.some((s) => activeTabId === terminalTabId(s.id));
  return (
    <>
      <div className="absolute inset-0 flex">
        <div
          className="relative h-full min-w-0"
          style={{ width: split ? `${split.splitRatio * 100}%` : '100%' }}
        >
          {sessions.map((s) => {
            const visible = activeTabId === terminalTabId(s.id);
            const shownSplit = visible ? split : null;
            return (
              <div
                key={s.id}
                data-session-container={s.id}
                data-cwd={views.workingDirs[s.id]}
                // A hidden view takes no keyboard: nothing typed goes to a session out of sight.
                inert={!visible}
                className="absolute inset-0 flex"
                style={{
                  transform: 'translateZ(0)',
                  willChange: 'opacity',
                  contain: 'layout paint',
                  opacity: visible ? 1 : 0,
                  zIndex: visible ? 1 : 0,
                  pointerEvents: visible ? 'auto' : 'none',
                }}
              >
                {/* The tree around the tab's own view is the same with or without a split,
                    so that view is never re-created. */}
                <div
                  data-split-pane={shownSplit ? 'left' : undefined}
                  className="flex h-full w-full min-w-0 flex-col"
                  onMouseDownCapture={shownSplit ? () => focusPane('left') : undefined}
                >
                  {shownSplit && (
                    <SplitPaneHeader
                      text={paneLabel(s.id, sessions, tabs)}
                      isFocused={shownSplit.focusedPane === 'left'}
                    />
                  )}
                  <div className="relative min-h-0 flex-1">
                    <TerminalView
                      sessionId={s.id}
                      settings={settings}
                      active={visible}
                      onResize={visible ? onResize : undefined}
                      serializeRef={views.serializeRefFor(s.id)}
                      onCwdChange={views.cwdReporterFor(s.id)}
                      sessionKind={s.kind}
                      externalSearchQuery={visible ? searchQuery : undefined}
                    />
                  </div>
                </div>
              </div>
            );
          })}
        </div>
        {split && (
          <>
            <SplitDivider
              containerRef={containerRef}
              onRatioChange={(splitRatio) => setSplit((sp) => (sp ? { ...sp, splitRatio } : sp))}
            />
            <div
              data-split-pane="right"
              inert={!terminalShown}
              className="flex h-full min-w-0 flex-col"
              style={{
                width: `${(1 - split.splitRatio) * 100}%`,
                opacity: terminalShown ? 1 : 0,
                pointerEvents: terminalShown ? 'auto' : 'none',
              }}
              onMouseDownCapture={() => focusPane('right')}
            >
              <SplitPaneHeader
                text={paneLabel(split.rightSessionId, sessions, tabs)}
                isFocused={split.focusedPane === 'right'}
                onSessionChange={() => setPickerOpen(true)}
              />
              <div className="relative min-h-0 flex-1">
                <TerminalView
                  key={split.rightSessionId}
                  sessionId={split.rightSessionId}
                  settings={settings}
                  active={terminalShown && split.focusedPane === 'right'}
                />
              </div>
            </div>
          </>
        )}
      </div>
      {pickerOpen && activeSessionId && (
        <SessionPickerPopup
          sessions={pickerCandidates(sessions, activeSessionId, split).map((s) => ({
            id: s.id,
            label: paneLabel(s.id, sessions, tabs),
          }))}
          onSelect={(id) => {
            setSplit((sp) => newSplit(id, sp?.splitRatio ?? 0.5));
            setPickerOpen(false);
          }}
          onCancel={() => setPickerOpen(false)}
        />
      )}
    </>
  );
}
