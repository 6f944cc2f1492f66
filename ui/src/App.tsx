import { useCallback, useMemo, useRef, useState } from 'react';
import { ApprovalsPanel, McpServerEditor, McpServersPanel } from './features/agents/AgentScreens';
import { useAgents } from './features/agents/useAgents';
import { ConnectionDialogs } from './features/connections/ConnectionDialogs';
import { PortsSidebarPanel, SessionsSidebarPanel } from './features/connections/ConnectionPanels';
import { GatewaySettings } from './features/connections/GatewaySettings';
import { SessionInfoPanel } from './features/connections/SessionInfoPanel';
import { usePortForwarding } from './features/connections/usePortForwarding';
import { useSessionOpening } from './features/connections/useSessionOpening';
import { useSessions } from './features/connections/useSessions';
import { FileDialogs } from './features/files/FileDialogs';
import { FileExplorerPanel } from './features/files/FileExplorerPanel';
import { FileTabs } from './features/files/FileTabs';
import { downloadRefusal, useFileDialogs } from './features/files/useFileDialogs';
import { useTransfers } from './features/files/useTransfers';
import { useUnloadGuard } from './features/files/useUnloadGuard';
import { SettingsPage } from './features/settings/SettingsPage';
import { useSettings } from './features/settings/useSettings';
import { SessionScreens } from './features/terminal/SessionScreens';
import { TabBar } from './features/terminal/TabBar';
import { UnsavedCloseDialog } from './features/terminal/UnsavedCloseDialog';
import { useSplit } from './features/terminal/useSplit';
import { useTabClosing } from './features/terminal/useTabClosing';
import { useTabs } from './features/terminal/useTabs';
import { useTearOff } from './features/terminal/useTearOff';
import { useTerminalViews } from './features/terminal/useTerminalViews';
import { UpdateDialogs } from './features/updates/UpdateDialogs';
import { useUpdates } from './features/updates/useUpdates';
import { ActivityBar } from './features/workbench/ActivityBar';
import { EmptyContent } from './features/workbench/EmptyContent';
import { MainTitleBar } from './features/workbench/MainTitleBar';
import { NotificationToasts } from './features/workbench/NotificationToasts';
import { installPageGuards } from './features/workbench/pageGuards';
import { StatusBar } from './features/workbench/StatusBar';
import { useExitFlow } from './features/workbench/useExitFlow';
import { useSavedLayoutLog } from './features/workbench/useSavedLayoutLog';
import { useWorkbenchCommands } from './features/workbench/useWorkbenchCommands';
import { useWorkbenchLayout } from './features/workbench/useWorkbenchLayout';
import {
  RightSidebar,
  SidebarPanelHost,
  WorkbenchLayout,
} from './features/workbench/WorkbenchLayout';
import {
  customSessionLabels,
  explorerSessionId,
  sessionLabels,
  terminalTabId,
} from './lib/tabModel';
import { ConnectionBanner } from './shared/ConnectionBanner';
import type { TerminalSize } from './emulator/types';

installPageGuards();

/** The main window: the features' state, composed into the workbench. */
export default function App() {
  const sessionsState = useSessions();
  const { sessions, opened, disconnect, notify } = sessionsState;
  const tabModel = useTabs(sessions, opened, sessionsState.loaded);
  const { tabs, activeTabId, activeSessionId, setActiveTabId, closeTab } = tabModel;
  const { settings, updateSettings, resetSettings } = useSettings(
    useCallback((message: string) => notify('warning', message), [notify]),
  );
  const layout = useWorkbenchLayout();
  const contentRef = useRef<HTMLDivElement>(null);
  const tabBarRef = useRef<HTMLDivElement>(null);
  const [terminalSearch, setTerminalSearch] = useState<string | undefined>(undefined);
  const [terminalSize, setTerminalSize] = useState<TerminalSize | undefined>(undefined);
  const [sessionInfoCollapsed, setSessionInfoCollapsed] = useState(false);

  const views = useTerminalViews(sessions);
  const panes = useSplit(sessions, activeSessionId);
  const closing = useTabClosing(tabs, closeTab, disconnect, notify);
  const opening = useSessionOpening(sessionsState, contentRef, closeTab);
  const ports = usePortForwarding(sessions, notify);
  const transfers = useTransfers(activeSessionId);
  const fileDialogs = useFileDialogs(downloadRefusal(sessions, activeSessionId), (message) =>
    notify('info', message),
  );
  const updates = useUpdates();
  const tearOff = useTearOff(
    tabs,
    views.serialize,
    tabModel.removeTabSilently,
    tabModel.addExternalTab,
  );
  useExitFlow(sessions, tabs, activeTabId);
  useUnloadGuard(tabs);
  useSavedLayoutLog();

  const commands = useWorkbenchCommands({
    tabs,
    activeTabId,
    activeSessionId,
    theme: settings.theme,
    updateSettings,
    selectTab: setActiveTabId,
    requestCloseTab: closing.requestCloseTab,
    openSettings: tabModel.openSettingsTab,
    toggleSplit: panes.toggleSplit,
    switchSplitFocus: panes.split ? panes.focusPane : undefined,
    openConnect: opening.openConnect,
    openProfiles: opening.openProfiles,
    openLocalProfiles: opening.openLocalProfiles,
    openPortForward: ports.openDialog,
    openScreenshot: fileDialogs.openScreenshot,
    openDownload: fileDialogs.openDownload,
    openAbout: updates.openAbout,
    toggleLeftSidebar: layout.toggleLeftSidebar,
    toggleRightSidebar: layout.toggleRightSidebar,
  });

  const agents = useAgents(
    sessions,
    useCallback((id: string) => setActiveTabId(terminalTabId(id)), [setActiveTabId]),
    layout.openRightSidebar,
  );
  const labels = useMemo(() => sessionLabels(tabs), [tabs]);
  const customLabels = useMemo(() => customSessionLabels(tabs), [tabs]);
  const activeSession = sessions.find((s) => s.id === activeSessionId) ?? null;
  const explorerSession = explorerSessionId(tabModel.activeTab, sessions);
  const { startDownload } = transfers;

  const content = (
    <div ref={contentRef} className="absolute inset-0 bg-(--bg-terminal)">
      {tabs.length === 0 ? (
        <EmptyContent />
      ) : (
        <>
          <SessionScreens
            sessions={sessions}
            tabs={tabs}
            activeTabId={activeTabId}
            activeSessionId={activeSessionId}
            settings={settings}
            panes={panes}
            views={views}
            containerRef={contentRef}
            searchQuery={terminalSearch}
            onResize={setTerminalSize}
          />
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
          <FileTabs
            tabs={tabs}
            activeTabId={activeTabId}
            onDirtyChange={tabModel.setTabDirty}
            onDownload={(sessionId, path) => void startDownload(sessionId, path)}
          />
        </>
      )}
    </div>
  );

  return (
    <>
      <WorkbenchLayout
        titleBar={<MainTitleBar commands={commands} onTerminalSearch={setTerminalSearch} />}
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
              sessions: (
                <SessionsSidebarPanel
                  opening={opening}
                  sessions={sessions}
                  activeSessionId={activeSessionId}
                  sessionLabels={labels}
                  onSelect={(id) => setActiveTabId(terminalTabId(id))}
                />
              ),
              ports: (
                <PortsSidebarPanel
                  ports={ports}
                  sessions={sessions}
                  activeSessionId={activeSessionId}
                  customLabels={customLabels}
                />
              ),
              mcp: (
                <McpServersPanel
                  agents={agents}
                  sessions={sessions}
                  sessionLabels={labels}
                  onFailure={(message) => notify('error', message)}
                />
              ),
              explorer: (
                <FileExplorerPanel
                  sessionId={explorerSession}
                  externalCwd={
                    explorerSession ? (views.workingDirs[explorerSession] ?? null) : null
                  }
                  onDownload={(path) => {
                    if (!explorerSession) return;
                    if (path) void startDownload(explorerSession, path);
                    else fileDialogs.openDownload();
                  }}
                  onOpenFile={(path) => {
                    if (explorerSession) tabModel.openFileTab(explorerSession, path);
                  }}
                />
              ),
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
            onSelect={setActiveTabId}
            onClose={closing.requestCloseTab}
            onRename={tabModel.renameTab}
            onTearOff={(id, screen) => void tearOff(id, screen)}
            tabBarRef={tabBarRef}
          />
        }
        content={content}
        rightSidebar={
          <RightSidebar
            agentBridgePanel={<ApprovalsPanel agents={agents} />}
            sessionInfoPanel={
              <SessionInfoPanel
                session={activeSession}
                forwardCount={ports.activeForwardCount}
                mcpForwardCount={agents.remote.forwardedSessions.length}
                mcpRelayActive={agents.remote.relayStatus.running}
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
            forwardCount={ports.activeForwardCount}
            onSessionClick={() => layout.setActivePanel('sessions')}
            onPortsClick={() => layout.setActivePanel('ports')}
            onAgentClick={layout.toggleRightSidebar}
            mcpRunning={agents.mcp.servers.filter((s) => s.status === 'running').length}
            mcpTotal={agents.mcp.servers.length}
            onMcpClick={() => layout.setActivePanel('mcp')}
            pendingAgentRequests={agents.approvals.pendingApprovals.length}
            updateAvailable={updates.update.available}
            onUpdateClick={updates.openUpdate}
          />
        }
      />
      <ConnectionBanner />
      <UnsavedCloseDialog closing={closing} />
      <ConnectionDialogs
        opening={opening}
        ports={ports}
        sessions={sessions}
        activeSessionId={activeSessionId}
        customLabels={customLabels}
      />
      <NotificationToasts
        notifications={sessionsState.notifications}
        onDismiss={sessionsState.dismissNotification}
      />
      <McpServerEditor agents={agents} />
      <FileDialogs dialogs={fileDialogs} transfers={transfers} activeSessionId={activeSessionId} />
      <UpdateDialogs updates={updates} />
    </>
  );
}
