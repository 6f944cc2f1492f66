import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import * as api from './api';
import type { BindPolicyName, CreateSessionRequest, LocalProfile, SessionProfile } from './api';
import { dialog, getCurrentWindow } from './ipc';
import { AboutDialog } from './features/updates/AboutDialog';
import { ActivityBar } from './features/workbench/ActivityBar';
import { AgentBridgePanel } from './features/agents/AgentBridgePanel';
import { McpPanel } from './features/agents/McpPanel';
import { McpServerDialog } from './features/agents/McpServerDialog';
import { UpdateDialog } from './features/updates/UpdateDialog';
import { ConfirmDialog } from './shared/ConfirmDialog';
import { ConnectDialog } from './features/connections/ConnectDialog';
import { GatewaySettings } from './features/connections/GatewaySettings';
import { LocalProfilesDialog } from './features/connections/LocalProfilesDialog';
import { PortForwardDialog } from './features/connections/PortForwardDialog';
import { PortForwardingPanel } from './features/connections/PortForwardingPanel';
import { ProfilesDialog } from './features/connections/ProfilesDialog';
import { SessionInfoPanel } from './features/connections/SessionInfoPanel';
import { NotificationToasts } from './features/workbench/NotificationToasts';
import { SessionsPanel } from './features/connections/SessionsPanel';
import { StatusBar } from './features/workbench/StatusBar';
import { TabBar } from './features/terminal/TabBar';
import { TerminalView, type SerializeFn } from './features/terminal/TerminalView';
import {
  RightSidebar,
  SidebarPanelHost,
  WorkbenchLayout,
} from './features/workbench/WorkbenchLayout';
import { useDetectedPorts, useForwards } from './features/connections/useForwards';
import { useAgentApprovals } from './features/agents/useAgentApprovals';
import { useMcpServers } from './features/agents/useMcpServers';
import { useRemoteAccess } from './features/agents/useRemoteAccess';
import { useSessions } from './features/connections/useSessions';
import { useUpdater } from './features/updates/useUpdater';
import { useSettings } from './features/settings/useSettings';
import { useLatest } from './shared/useLatest';
import { useTabs } from './features/terminal/useTabs';
import type { TerminalSize } from './terminal/types';
import { useWorkbenchLayout } from './features/workbench/useWorkbenchLayout';
import { activeForwards, profileWithForwards, type ForwardItem } from './lib/forwards';
import { errorMessage, guessTerminalSize, runningLocalCount } from './lib/sessions';
import { buildWindowLayout, terminalTabId, type Tab } from './lib/tabModel';
import type { ApprovalHistoryEntry } from './lib/approvals';
import type { McpServerConfig } from './api';
import { CommandPalette } from './features/workbench/CommandPalette';
import { MenuBar } from './features/workbench/MenuBar';
import { SettingsPage } from './features/settings/SettingsPage';
import { FileViewerTab } from './features/files/viewer/FileViewerTab';
import { SessionPickerPopup, SplitDivider, SplitPaneHeader } from './features/terminal/SplitPanes';
import { TitleBar } from './features/workbench/TitleBar';
import { useCommandPalette } from './features/workbench/useCommandPalette';
import { DownloadDialog } from './features/files/DownloadDialog';
import { FileExplorerPanel } from './features/files/FileExplorerPanel';
import { ScreenshotMenu } from './features/files/ScreenshotMenu';
import { TransferToasts } from './features/files/TransferToasts';
import { useTransfers } from './features/files/useTransfers';
import { useGlobalShortcuts } from './features/workbench/useGlobalShortcuts';
import { useWindowManager } from './features/terminal/useWindowManager';
import { isMac } from './lib/platform';
import { listen } from './ipc';
import {
  buildMenus,
  buildPaletteCommands,
  macMenuAction,
  type MenuActions,
} from './lib/commandTables';
import {
  newSplit,
  paneLabel,
  pickerCandidates,
  toggleSplitOutcome,
  validateSplit,
  type SplitState,
} from './lib/split';
import { MINI_WINDOW_SIZE, miniWindowPosition, tabsFromMerges, type Point } from './lib/tabDrag';

const LAYOUT_SAVE_LIMIT_MS = 1000;
const MERGE_PULL_MS = 500;

// Page-wide guards, installed once when the page script loads: no browser
// context menu, and no reload from the keyboard wherever the focus is. The
// key listener sits on the window in the capture phase, ahead of anything that
// could stop the key on its way down.
let guardsInstalled = false;
function installPageGuards() {
  if (guardsInstalled || typeof window === 'undefined') return;
  guardsInstalled = true;
  document.addEventListener('contextmenu', (e) => e.preventDefault());
  window.addEventListener(
    'keydown',
    (e) => {
      if (
        e.key === 'F5' ||
        (e.ctrlKey && !e.shiftKey && e.key === 'r') ||
        (e.ctrlKey && e.shiftKey && e.key === 'R')
      ) {
        e.preventDefault();
      }
    },
    true,
  );
}
installPageGuards();

// The saved layout is only read back for the log, once per page load.
let layoutRead = false;

/**
 * The root actions shared by shortcut keys, the palette, the menus and the
 * macOS menu events.
 */
export type ShortcutActions = MenuActions;

function EmptyContent() {
  return (
    <div className="flex h-full w-full items-center justify-center bg-(--bg-terminal) text-sm text-(--text-tertiary)">
      세션을 선택하거나 새로 만드세요
    </div>
  );
}

export default function App() {
  const {
    sessions,
    connect,
    connectLocal,
    disconnect,
    notifications,
    dismissNotification,
    notify,
  } = useSessions();
  const tabModel = useTabs(sessions);
  const { tabs, activeTabId, activeSessionId } = tabModel;
  const { settings, updateSettings, resetSettings } = useSettings();
  const layout = useWorkbenchLayout();
  const mcp = useMcpServers();
  const approvals = useAgentApprovals();
  const update = useUpdater();

  const contentRef = useRef<HTMLDivElement>(null);
  const tabBarRef = useRef<HTMLDivElement>(null);
  // One split per window, drawn in whichever terminal tab is active.
  const [split, setSplit] = useState<SplitState | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [terminalSearch, setTerminalSearch] = useState<string | undefined>(undefined);
  const [terminalSize, setTerminalSize] = useState<TerminalSize | undefined>(undefined);
  const [pendingClose, setPendingClose] = useState<string | null>(null);
  const [profileVersion, setProfileVersion] = useState(0);
  // The connect dialog opens from the sessions panel, optionally prefilled with a profile.
  const [connectOpen, setConnectOpen] = useState(false);
  const [connectPrefill, setConnectPrefill] = useState<SessionProfile | null>(null);
  const [profilesOpen, setProfilesOpen] = useState(false);
  const [localProfilesOpen, setLocalProfilesOpen] = useState(false);
  const [portForwardOpen, setPortForwardOpen] = useState(false);
  const [sessionInfoCollapsed, setSessionInfoCollapsed] = useState(false);
  const { forwards, close: closeForward, openBrowser } = useForwards();
  const { detectedPorts, dismiss: dismissPort } = useDetectedPorts();
  const [mcpDialogOpen, setMcpDialogOpen] = useState(false);
  const [mcpEditConfig, setMcpEditConfig] = useState<McpServerConfig | null>(null);
  const [approvalHistory, setApprovalHistory] = useState<ApprovalHistoryEntry[]>([]);
  const [agentCollapsed, setAgentCollapsed] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);
  const transfers = useTransfers(activeSessionId);
  const [downloadOpen, setDownloadOpen] = useState(false);
  const [screenshotOpen, setScreenshotOpen] = useState(false);

  // One serialize handle per session's view, kept while the view is mounted.
  const [serializeRefs] = useState(
    () => new Map<string, MutableRefObject<SerializeFn | null | undefined>>(),
  );
  const serializeRefFor = (sessionId: string) => {
    let ref = serializeRefs.get(sessionId);
    if (!ref) {
      ref = { current: null };
      serializeRefs.set(sessionId, ref);
    }
    return ref;
  };
  // The working directory each session's shell reported last (OSC 7), with one reporter per
  // session handed to its view. Entries of sessions that have left go with the next report.
  const [workingDirs, setWorkingDirs] = useState<Record<string, string>>({});
  const [cwdReporters] = useState(() => new Map<string, (path: string) => void>());
  const liveSessions = useLatest(sessions);
  const cwdReporterFor = (sessionId: string) => {
    let report = cwdReporters.get(sessionId);
    if (!report) {
      report = (path: string) =>
        setWorkingDirs((dirs) => {
          if (dirs[sessionId] === path) return dirs;
          const live = new Set(liveSessions.current.map((s) => s.id));
          const next: Record<string, string> = {};
          for (const [id, dir] of Object.entries(dirs)) if (live.has(id)) next[id] = dir;
          next[sessionId] = path;
          return next;
        });
      cwdReporters.set(sessionId, report);
    }
    return report;
  };
  useEffect(() => {
    const live = new Set(sessions.map((s) => s.id));
    for (const id of serializeRefs.keys()) if (!live.has(id)) serializeRefs.delete(id);
    for (const id of cwdReporters.keys()) if (!live.has(id)) cwdReporters.delete(id);
  }, [sessions, serializeRefs, cwdReporters]);

  const contentSize = useCallback(() => {
    const el = contentRef.current;
    return el ? guessTerminalSize(el.clientWidth, el.clientHeight) : null;
  }, []);

  // ---- opening sessions ----
  const openLocal = useCallback(
    (profile?: LocalProfile) => {
      const size = contentSize() ?? { cols: 80, rows: 24 };
      connectLocal(
        size.cols,
        size.rows,
        profile?.shell_path,
        profile?.working_directory,
        profile?.env_overrides,
      ).catch(() => {});
    },
    [connectLocal, contentSize],
  );

  /** Submit of the connect dialog: opens the session sized to the content area, then the profile's forwards. */
  const submitConnect = useCallback(
    async (request: CreateSessionRequest, profile?: SessionProfile) => {
      tabModel.closeTab('settings');
      if (profile) setProfileVersion((v) => v + 1);
      const size = contentSize();
      let id: string;
      try {
        id = await connect(size ? { ...request, ...size } : request);
      } catch {
        return; // the session state raised its own notification
      }
      for (const rule of profile?.auto_forwards ?? []) {
        try {
          await api.createForward(
            id,
            rule.local_port,
            rule.remote_host,
            rule.remote_port,
            'fallback_next',
          );
        } catch (err) {
          console.error('Auto-forward failed:', err);
        }
      }
    },
    [connect, contentSize, tabModel],
  );
  const openPrefilled = useCallback((profile: SessionProfile) => {
    setConnectPrefill(profile);
    setConnectOpen(true);
  }, []);

  // ---- forwards ----
  const forwardDetectedPort = useCallback(
    (port: number, sessionId: string) => {
      api
        .createForward(sessionId, port, '127.0.0.1', port)
        .catch((err) => console.error('Auto-forward failed:', err));
      dismissPort(port, sessionId);
    },
    [dismissPort],
  );
  const submitForward = useCallback(
    (
      sessionId: string,
      localPort: number,
      remoteHost: string,
      remotePort: number,
      policy: BindPolicyName,
    ) => {
      api
        .createForward(sessionId, localPort, remoteHost, remotePort, policy)
        .catch((err) => console.error('Forward failed:', err));
    },
    [],
  );
  const saveForwardsToProfile = useCallback(
    async (sessionId: string, items: ForwardItem[]) => {
      const session = sessions.find((s) => s.id === sessionId);
      if (!session) return;
      try {
        const profiles = await api.listProfiles();
        await api.saveProfile(
          profileWithForwards(session, items, profiles, new Date(), () => crypto.randomUUID()),
        );
      } catch (err) {
        console.error('프로필 포워딩 저장 실패:', err);
      }
    },
    [sessions],
  );
  const activeForwardCount = activeForwards(forwards).length;

  // ---- closing tabs ----
  const forceClose = useCallback(
    (tab: Tab) => {
      if (tab.data.type === 'terminal')
        disconnect(tab.data.sessionId).catch((err) =>
          notify('error', `세션 종료 실패: ${errorMessage(err)}`),
        );
      else tabModel.closeTab(tab.id);
    },
    [disconnect, notify, tabModel],
  );

  const requestCloseTab = useCallback(
    (id: string) => {
      const tab = tabs.find((t) => t.id === id);
      if (!tab) return;
      if (tab.type === 'file-viewer' && tab.dirty) setPendingClose(id);
      else forceClose(tab);
    },
    [tabs, forceClose],
  );

  // ---- split panes ----
  // The terminal session that was active before; a right session that becomes active is
  // replaced by one that is neither of the two.
  const [leftSessionId, setLeftSessionId] = useState<string | null>(null);
  const validSplit = validateSplit(split, sessions, activeSessionId, leftSessionId);
  if (validSplit !== split) setSplit(validSplit);
  if (activeSessionId && activeSessionId !== leftSessionId) setLeftSessionId(activeSessionId);
  const toggleSplit = useCallback(() => {
    const outcome = toggleSplitOutcome(split, sessions, activeSessionId);
    if ('unchanged' in outcome) return;
    setSplit(outcome.split);
    setPickerOpen(outcome.pickerOpen);
  }, [split, sessions, activeSessionId]);
  const focusPane = useCallback(
    (pane: 'left' | 'right') =>
      setSplit((sp) => (sp && sp.focusedPane !== pane ? { ...sp, focusedPane: pane } : sp)),
    [],
  );
  const hasSplit = split !== null;

  // ---- root actions (the palette's own toggle joins them below) ----
  const baseActions: Omit<ShortcutActions, 'togglePalette'> = useMemo(
    () => ({
      openScreenshot: () => setScreenshotOpen(true),
      // Only a terminal tab names the session to download from.
      openDownload: () => {
        if (activeSessionId) setDownloadOpen(true);
      },
      toggleSplit,
      switchSplitFocus: hasSplit ? focusPane : undefined,
      openConnect: () => setConnectOpen(true),
      openProfiles: () => setProfilesOpen(true),
      openLocalProfiles: () => setLocalProfilesOpen(true),
      openPortForward: () => setPortForwardOpen(true),
      toggleLeftSidebar: layout.toggleLeftSidebar,
      toggleRightSidebar: layout.toggleRightSidebar,
      openSettings: (section?: string) => tabModel.openSettingsTab(section),
      closeTab: () => {
        if (activeTabId) requestCloseTab(activeTabId);
      },
      switchTab: (direction) => {
        const n = tabs.length;
        if (n < 2) return;
        const i = tabs.findIndex((t) => t.id === activeTabId);
        const next = direction === 'prev' ? (i - 1 + n) % n : (i + 1) % n;
        tabModel.setActiveTabId(tabs[next].id);
      },
      toggleTheme: () => updateSettings({ theme: settings.theme === 'dark' ? 'light' : 'dark' }),
      exit: () => {
        getCurrentWindow()
          .close()
          .catch((err) => console.error('창 닫기 실패:', err));
      },
      openAbout: () => setAboutOpen(true),
    }),
    [
      layout.toggleLeftSidebar,
      layout.toggleRightSidebar,
      tabModel,
      activeTabId,
      requestCloseTab,
      tabs,
      updateSettings,
      settings.theme,
      toggleSplit,
      hasSplit,
      focusPane,
      activeSessionId,
    ],
  );
  // Rebuilt with the root's state, so the palette and the menus act on the current state.
  const paletteCommands = useMemo(() => buildPaletteCommands(baseActions), [baseActions]);
  const palette = useCommandPalette(paletteCommands);
  const actions: ShortcutActions = useMemo(
    () => ({ ...baseActions, togglePalette: palette.toggle }),
    [baseActions, palette.toggle],
  );
  useGlobalShortcuts(actions);
  const menus = useMemo(() => buildMenus(actions, settings.theme), [actions, settings.theme]);

  // macOS only: the system menu's items arrive as "menu-event" with the item's id.
  const latestActions = useLatest(actions);
  useEffect(() => {
    if (!isMac) return;
    const sub = listen<unknown>('menu-event', (id) => macMenuAction(latestActions.current, id)?.());
    return () => api.releaseAll([sub]);
  }, [latestActions]);

  // ---- tear-off and merge ----
  const windowManager = useWindowManager();
  const { tearOffTab } = windowManager;
  const { removeTabSilently, addExternalTab } = tabModel;
  const tearOff = useCallback(
    async (tabId: string, screen: Point) => {
      const tab = tabs.find((t) => t.id === tabId);
      if (!tab || tab.data.type !== 'terminal') return;
      const sessionId = tab.data.sessionId;
      const buffer = serializeRefs.get(sessionId)?.current?.() ?? undefined;
      const tabData = { type: 'terminal' as const, sessionId, label: tab.label };
      const data = tab.customLabel ? { ...tabData, customLabel: tab.customLabel } : tabData;
      try {
        await tearOffTab(tab.id, data, miniWindowPosition(screen), MINI_WINDOW_SIZE, buffer);
        removeTabSilently(tab.id);
      } catch (err) {
        console.error('탭 분리 실패:', err);
      }
    },
    [tabs, serializeRefs, tearOffTab, removeTabSilently],
  );
  useEffect(() => {
    const pull = () => {
      api
        .getPendingMerges()
        .then((requests) => {
          for (const tab of tabsFromMerges(requests)) {
            console.info('[탭 병합] pull:', tab.id, tab.label);
            addExternalTab(tab, true);
          }
        })
        .catch(() => {});
    };
    const timer = window.setInterval(pull, MERGE_PULL_MS);
    window.addEventListener('focus', pull);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('focus', pull);
    };
  }, [addExternalTab]);

  // ---- exit flow ----
  // One subscription for the page's life; the flow reads the current state
  // through this ref, so it counts the sessions and saves the tabs of the moment.
  const exitState = useLatest({ sessions, tabs, activeTabId });
  useEffect(() => {
    let exiting = false;
    const win = getCurrentWindow();
    const sub = win.onCloseRequested(async (event) => {
      event.preventDefault();
      if (exiting) return; // a second request while the question is open
      exiting = true;
      try {
        const { sessions: now, tabs: tabsNow, activeTabId: activeNow } = exitState.current;
        const n = runningLocalCount(now);
        if (n > 0) {
          const answer = await dialog
            .message(`활성 로컬 터미널 ${n}개가 실행 중입니다.\n앱을 종료하시겠습니까?`, {
              title: '종료 확인',
              kind: 'warning',
              buttons: { ok: '종료', cancel: '취소' },
            })
            .catch(() => null);
          if (answer !== '종료') return;
        }
        const saved = api
          .saveWindowLayout(buildWindowLayout(tabsNow, activeNow, new Date()))
          .catch(() => {});
        await Promise.race([saved, new Promise((r) => setTimeout(r, LAYOUT_SAVE_LIMIT_MS))]);
        await win.destroy();
      } finally {
        exiting = false;
      }
    });
    return () => api.releaseAll([sub]);
  }, [exitState]);

  // ---- saved layout: read once, logged only ----
  useEffect(() => {
    if (layoutRead) return;
    layoutRead = true;
    api
      .loadWindowLayout()
      .then((saved) => {
        if (saved)
          console.info(
            '[레이아웃 복원] 저장된 탭:',
            saved.windows.flatMap((w) => w.tabs),
          );
      })
      .catch((err) => console.warn('[레이아웃 복원] 실패:', err));
  }, []);

  // ---- wiring ----
  const sessionLabels = useMemo(() => {
    const m: Record<string, string> = {};
    for (const t of tabs)
      if (t.data.type === 'terminal') m[t.data.sessionId] = t.customLabel || t.label;
    return m;
  }, [tabs]);
  // Only the tabs the user renamed: the port panel and dialog fall back to the session's own text.
  const customLabels = useMemo(() => {
    const m: Record<string, string> = {};
    for (const t of tabs)
      if (t.data.type === 'terminal' && t.customLabel) m[t.data.sessionId] = t.customLabel;
    return m;
  }, [tabs]);

  // ---- MCP servers, remote access and agent approvals ----
  const setActiveTabId = tabModel.setActiveTabId;
  const remote = useRemoteAccess(
    sessions,
    mcp.refresh,
    useCallback((id: string) => setActiveTabId(terminalTabId(id)), [setActiveTabId]),
    useCallback((id: string) => {
      document
        .querySelector<HTMLTextAreaElement>(`[data-session-container="${id}"] textarea`)
        ?.focus({ preventScroll: true });
    }, []),
  );

  const pendingCount = approvals.pendingApprovals.length;
  const openRightSidebar = layout.openRightSidebar;
  useEffect(() => {
    if (pendingCount > 0) openRightSidebar();
  }, [pendingCount, openRightSidebar]);

  const recordAnswer = (requestId: string, decision: ApprovalHistoryEntry['decision']) => {
    const request = approvals.pendingApprovals.find((r) => r.requestId === requestId);
    return request
      ? () =>
          setApprovalHistory((h) => [
            ...h,
            { requestId, capability: request.capability, decision, timestamp: Date.now() },
          ])
      : () => {};
  };

  // An update found by the check opens its dialog by itself.
  const [updateOffered, setUpdateOffered] = useState(false);
  if (update.available !== updateOffered) {
    setUpdateOffered(update.available);
    if (update.available) setUpdateOpen(true);
  }

  const mcpPanel = (
    <McpPanel
      servers={mcp.servers}
      relayStatus={remote.relayStatus}
      sessions={sessions}
      forwardedSessions={remote.forwardedSessions}
      sessionLabels={sessionLabels}
      onStart={(id) => void mcp.startServer(id).catch(() => {})}
      onStop={(id) => void mcp.stopServer(id).catch(() => {})}
      onRemove={(id) => void mcp.unregisterServer(id).catch(() => {})}
      onEdit={(id) => {
        const found = mcp.servers.find((s) => s.config.id === id);
        if (!found) return;
        setMcpEditConfig(found.config);
        setMcpDialogOpen(true);
      }}
      onAdd={() => {
        setMcpEditConfig(null);
        setMcpDialogOpen(true);
      }}
      onRelayToggle={() => void remote.toggleRelay()}
      onSetupRemoteAccess={remote.setupRemoteAccess}
      onTeardownRemoteAccess={remote.teardownRemoteAccess}
    />
  );

  const agentBridgePanel = (
    <AgentBridgePanel
      pendingRequests={approvals.pendingApprovals}
      history={approvalHistory}
      onApprove={(id, decision) => {
        const record = recordAnswer(id, 'approved');
        approvals.approve(id, decision);
        record();
      }}
      onDeny={(id) => {
        const record = recordAnswer(id, 'denied');
        approvals.deny(id);
        record();
      }}
      collapsed={agentCollapsed}
      onToggleCollapse={() => setAgentCollapsed((c) => !c)}
      tools={mcp.tools}
    />
  );

  const closeAbout = useCallback(() => setAboutOpen(false), []);
  const dismissUpdate = update.dismiss;
  const closeUpdate = useCallback(() => {
    setUpdateOpen(false);
    dismissUpdate();
  }, [dismissUpdate]);

  const activeSession = sessions.find((s) => s.id === activeSessionId) ?? null;
  const pendingTab = pendingClose ? tabs.find((t) => t.id === pendingClose) : undefined;

  const sessionsPanel = (
    <SessionsPanel
      sessions={sessions}
      activeSessionId={activeSessionId}
      sessionLabels={sessionLabels}
      profileVersion={profileVersion}
      onSelect={(id) => tabModel.setActiveTabId(terminalTabId(id))}
      onNewSession={actions.openConnect}
      onNewLocalSession={() => openLocal()}
      onConnectProfile={openPrefilled}
      onConnectLocalProfile={(profile) => openLocal(profile)}
    />
  );

  const portsPanel = (
    <PortForwardingPanel
      forwards={forwards}
      detectedPorts={detectedPorts.filter((d) => d.sessionId === activeSessionId)}
      sessions={sessions}
      activeSessionId={activeSessionId}
      sessionLabels={customLabels}
      onCloseForward={closeForward}
      onOpenBrowser={openBrowser}
      onForwardPort={forwardDetectedPort}
      onNewForward={() => {
        if (sessions.length > 0) setPortForwardOpen(true);
      }}
      onSaveToProfile={(id, items) => void saveForwardsToProfile(id, items)}
    />
  );

  // ---- file explorer: the active terminal or file tab's session, else the newest session ----
  const activeData = tabModel.activeTab?.data;
  const explorerSessionId =
    activeData && activeData.type !== 'settings'
      ? activeData.sessionId
      : (sessions[sessions.length - 1]?.id ?? null);
  const { startDownload } = transfers;
  const openFileTab = tabModel.openFileTab;
  const explorerPanel = (
    <FileExplorerPanel
      sessionId={explorerSessionId}
      externalCwd={explorerSessionId ? (workingDirs[explorerSessionId] ?? null) : null}
      onDownload={(path) => {
        if (!explorerSessionId) return;
        if (path) void startDownload(explorerSessionId, path);
        else setDownloadOpen(true);
      }}
      onOpenFile={(path) => {
        if (explorerSessionId) openFileTab(explorerSessionId, path);
      }}
    />
  );
  // A file tab offers its own file for download when it cannot show it.
  const downloadFrom = (sessionId: string) => (path: string) => void startDownload(sessionId, path);

  const content = (
    <div ref={contentRef} className="absolute inset-0 bg-(--bg-terminal)">
      {tabs.length === 0 ? (
        <EmptyContent />
      ) : (
        <>
          {sessions.map((s) => {
            const visible = activeTabId === terminalTabId(s.id);
            // The split is drawn only in the active terminal tab; the tree around the tab's own
            // view stays the same with or without it, so that view is never re-created.
            const shownSplit = visible ? split : null;
            return (
              <div
                key={s.id}
                data-session-container={s.id}
                data-cwd={workingDirs[s.id]}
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
                <div
                  data-split-pane={shownSplit ? 'left' : undefined}
                  className="flex h-full min-w-0 flex-col"
                  style={{ width: shownSplit ? `${shownSplit.splitRatio * 100}%` : '100%' }}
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
                      onResize={visible ? setTerminalSize : undefined}
                      serializeRef={serializeRefFor(s.id)}
                      onCwdChange={cwdReporterFor(s.id)}
                      sessionKind={s.kind}
                      externalSearchQuery={visible ? terminalSearch : undefined}
                    />
                  </div>
                </div>
                {shownSplit && (
                  <>
                    <SplitDivider
                      containerRef={contentRef}
                      onRatioChange={(splitRatio) =>
                        setSplit((sp) => (sp ? { ...sp, splitRatio } : sp))
                      }
                    />
                    <div
                      data-split-pane="right"
                      className="flex h-full min-w-0 flex-col"
                      style={{ width: `${(1 - shownSplit.splitRatio) * 100}%` }}
                      onMouseDownCapture={() => focusPane('right')}
                    >
                      <SplitPaneHeader
                        text={paneLabel(shownSplit.rightSessionId, sessions, tabs)}
                        isFocused={shownSplit.focusedPane === 'right'}
                        onSessionChange={() => setPickerOpen(true)}
                      />
                      <div className="relative min-h-0 flex-1">
                        <TerminalView
                          key={shownSplit.rightSessionId}
                          sessionId={shownSplit.rightSessionId}
                          settings={settings}
                          active={shownSplit.focusedPane === 'right'}
                        />
                      </div>
                    </div>
                  </>
                )}
              </div>
            );
          })}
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
          {tabModel.settingsOpen && (
            <div data-tab-content="settings" className="absolute inset-0 z-10">
              <SettingsPage
                settings={settings}
                onUpdate={updateSettings}
                onReset={resetSettings}
                initialSection={tabModel.settingsSection}
                gatewaySettings={<GatewaySettings />}
              />
            </div>
          )}
          {tabs.map(
            (t) =>
              t.data.type === 'file-viewer' && (
                <div
                  key={t.id}
                  data-tab-content={t.id}
                  className="absolute inset-0 z-10"
                  style={{ display: t.id === activeTabId ? undefined : 'none' }}
                >
                  <FileViewerTab
                    sessionId={t.data.sessionId}
                    remotePath={t.data.remotePath}
                    fileType={t.data.fileType}
                    active={t.id === activeTabId}
                    onDirtyChange={(dirty) => tabModel.setTabDirty(t.id, dirty)}
                    onDownload={downloadFrom(t.data.sessionId)}
                  />
                </div>
              ),
          )}
        </>
      )}
    </div>
  );

  return (
    <>
      <WorkbenchLayout
        titleBar={
          <TitleBar
            menuBar={<MenuBar menus={menus} />}
            commandPalette={
              <CommandPalette
                open={palette.open}
                query={palette.query}
                onQueryChange={palette.setQuery}
                onToggle={palette.toggle}
                onClose={palette.close}
                isCommandMode={palette.isCommandMode}
                searchQuery={palette.searchQuery}
                filtered={palette.filtered}
                selectedIndex={palette.selectedIndex}
                onMoveSelection={palette.moveSelection}
                onExecute={palette.execute}
                onTerminalSearch={setTerminalSearch}
              />
            }
          />
        }
        activityBar={
          <ActivityBar
            activePanel={layout.activePanel}
            sidebarOpen={layout.leftSidebarOpen}
            onPanelClick={layout.setActivePanel}
            onSettingsClick={() => tabModel.openSettingsTab()}
          />
        }
        leftSidebar={
          <SidebarPanelHost
            activePanel={layout.activePanel}
            panels={{
              sessions: sessionsPanel,
              ports: portsPanel,
              mcp: mcpPanel,
              explorer: explorerPanel,
            }}
          />
        }
        leftSidebarOpen={layout.leftSidebarOpen}
        leftSidebarWidth={layout.leftSidebarWidth}
        onLeftSidebarResize={layout.resizeLeftSidebar}
        onLeftSidebarResetWidth={layout.resetLeftSidebarWidth}
        tabs={
          <TabBar
            tabs={tabs}
            activeTabId={activeTabId}
            onSelect={tabModel.setActiveTabId}
            onClose={requestCloseTab}
            onRename={tabModel.renameTab}
            onTearOff={(id, screen) => void tearOff(id, screen)}
            tabBarRef={tabBarRef}
          />
        }
        content={content}
        rightSidebar={
          <RightSidebar
            agentBridgePanel={agentBridgePanel}
            sessionInfoPanel={
              <SessionInfoPanel
                session={activeSession}
                forwardCount={activeForwardCount}
                mcpForwardCount={remote.forwardedSessions.length}
                mcpRelayActive={remote.relayStatus.running}
                collapsed={sessionInfoCollapsed}
                onToggleCollapse={() => setSessionInfoCollapsed((v) => !v)}
              />
            }
          />
        }
        rightSidebarOpen={layout.rightSidebarOpen}
        rightSidebarWidth={layout.rightSidebarWidth}
        onRightSidebarResize={layout.resizeRightSidebar}
        onRightSidebarResetWidth={layout.resetRightSidebarWidth}
        onToggleRightSidebar={layout.toggleRightSidebar}
        statusBar={
          <StatusBar
            activeSession={activeSession}
            terminalSize={activeSessionId ? terminalSize : undefined}
            forwardCount={activeForwardCount}
            onSessionClick={() => layout.setActivePanel('sessions')}
            onPortsClick={() => layout.setActivePanel('ports')}
            onAgentClick={layout.toggleRightSidebar}
            mcpRunning={mcp.servers.filter((s) => s.status === 'running').length}
            mcpTotal={mcp.servers.length}
            onMcpClick={() => layout.setActivePanel('mcp')}
            pendingAgentRequests={pendingCount}
            updateAvailable={update.available}
            onUpdateClick={() => setUpdateOpen(true)}
          />
        }
      />
      <ConfirmDialog
        open={!!pendingTab}
        title="저장하지 않은 변경사항"
        message="파일에 저장하지 않은 변경사항이 있습니다. 닫으시겠습니까?"
        actions={[
          { label: '취소', style: 'ghost', action: () => setPendingClose(null) },
          {
            label: '저장 안 함',
            style: 'danger',
            action: () => {
              if (pendingTab) forceClose(pendingTab);
              setPendingClose(null);
            },
          },
        ]}
        onClose={() => setPendingClose(null)}
      />
      <ConnectDialog
        open={connectOpen}
        prefill={connectPrefill}
        onConnect={(request, profile) => void submitConnect(request, profile)}
        onClose={() => {
          setConnectOpen(false);
          setConnectPrefill(null);
        }}
        onOpenProfiles={() => setProfilesOpen(true)}
      />
      <ProfilesDialog
        open={profilesOpen}
        onClose={() => setProfilesOpen(false)}
        onSelectProfile={openPrefilled}
        onChanged={() => setProfileVersion((v) => v + 1)}
      />
      <LocalProfilesDialog
        open={localProfilesOpen}
        onClose={() => setLocalProfilesOpen(false)}
        onChanged={() => setProfileVersion((v) => v + 1)}
      />
      <PortForwardDialog
        open={portForwardOpen}
        onClose={() => setPortForwardOpen(false)}
        sessions={sessions}
        activeSessionId={activeSessionId}
        sessionLabels={customLabels}
        onSubmit={submitForward}
      />
      <NotificationToasts notifications={notifications} onDismiss={dismissNotification} />
      <McpServerDialog
        open={mcpDialogOpen}
        editConfig={mcpEditConfig}
        onSubmit={(config) =>
          void (mcpEditConfig ? mcp.updateServer(config) : mcp.registerServer(config)).catch(
            () => {},
          )
        }
        onClose={() => {
          setMcpDialogOpen(false);
          setMcpEditConfig(null);
        }}
      />
      <TransferToasts transfers={transfers.transfers} onCancel={transfers.cancel} />
      <DownloadDialog
        open={downloadOpen}
        onClose={() => setDownloadOpen(false)}
        onDownload={(path) => {
          if (activeSessionId) void startDownload(activeSessionId, path);
        }}
      />
      <ScreenshotMenu
        open={screenshotOpen}
        onClose={() => setScreenshotOpen(false)}
        sessionId={activeSessionId}
      />
      <AboutDialog open={aboutOpen} onClose={closeAbout} />
      <UpdateDialog
        open={updateOpen}
        onClose={closeUpdate}
        version={update.version}
        body={update.body}
        downloading={update.downloading}
        progress={update.progress}
        error={update.error}
        onInstall={() => void update.installUpdate()}
      />
    </>
  );
}
