import { useEffect, useRef, type ReactNode } from 'react';
import { useLatest } from '../../shared/useLatest';
import { getCurrentWindow, type ResizeDirection } from '../../ipc';

const EDGE = 6;

const EDGES: { dir: ResizeDirection; style: React.CSSProperties }[] = [
  { dir: 'North', style: { top: 0, left: EDGE, right: EDGE, height: EDGE, cursor: 'n-resize' } },
  { dir: 'South', style: { bottom: 0, left: EDGE, right: EDGE, height: EDGE, cursor: 's-resize' } },
  { dir: 'West', style: { top: EDGE, bottom: EDGE, left: 0, width: EDGE, cursor: 'w-resize' } },
  { dir: 'East', style: { top: EDGE, bottom: EDGE, right: 0, width: EDGE, cursor: 'e-resize' } },
  { dir: 'NorthWest', style: { top: 0, left: 0, width: EDGE, height: EDGE, cursor: 'nw-resize' } },
  { dir: 'NorthEast', style: { top: 0, right: 0, width: EDGE, height: EDGE, cursor: 'ne-resize' } },
  {
    dir: 'SouthWest',
    style: { bottom: 0, left: 0, width: EDGE, height: EDGE, cursor: 'sw-resize' },
  },
  {
    dir: 'SouthEast',
    style: { bottom: 0, right: 0, width: EDGE, height: EDGE, cursor: 'se-resize' },
  },
];

/** Invisible strips along the undecorated window's border that start a native resize. */
export function WindowResizeEdges() {
  return (
    <>
      {EDGES.map(({ dir, style }) => (
        <div
          key={dir}
          data-resize-edge={dir}
          style={{ position: 'fixed', zIndex: 9999, ...style }}
          onMouseDown={(e) => {
            e.preventDefault();
            getCurrentWindow()
              .startResizeDragging(dir)
              .catch((err) => console.error('창 크기 조절 실패:', err));
          }}
        />
      ))}
    </>
  );
}

export interface SidebarResizeHandleProps {
  side: 'left' | 'right';
  onResize: (delta: number) => void;
  onDoubleClick: () => void;
}

export function SidebarResizeHandle({ side, onResize, onDoubleClick }: SidebarResizeHandleProps) {
  // The newest callback is used even when it changes in the middle of a drag.
  const onResizeRef = useLatest(onResize);
  const stopRef = useRef<(() => void) | null>(null);
  useEffect(() => () => stopRef.current?.(), []);

  const onMouseDown = (e: React.MouseEvent) => {
    e.preventDefault();
    let lastX = e.clientX;
    const body = document.body;
    const prevCursor = body.style.cursor;
    const prevSelect = body.style.userSelect;
    body.style.cursor = 'col-resize';
    body.style.userSelect = 'none';
    const move = (ev: MouseEvent) => {
      const delta = side === 'left' ? ev.clientX - lastX : lastX - ev.clientX;
      lastX = ev.clientX;
      onResizeRef.current(delta);
    };
    const stop = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', stop);
      body.style.cursor = prevCursor;
      body.style.userSelect = prevSelect;
      stopRef.current = null;
    };
    stopRef.current = stop;
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', stop);
  };

  return (
    <div
      data-sidebar-handle={side}
      className="h-full w-1 shrink-0 cursor-col-resize bg-(--border-default) transition-colors hover:bg-(--brand-accent)"
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
    />
  );
}

export interface SidebarPanelHostProps {
  activePanel: string | null;
  panels: Partial<Record<string, ReactNode>>;
}

export function SidebarPanelHost({ activePanel, panels }: SidebarPanelHostProps) {
  if (!activePanel) return null;
  return <div className="flex h-full flex-col">{panels[activePanel] ?? null}</div>;
}

export interface RightSidebarProps {
  agentBridgePanel?: ReactNode;
  sessionInfoPanel?: ReactNode;
}

export function RightSidebar({ agentBridgePanel, sessionInfoPanel }: RightSidebarProps) {
  return (
    <div className="flex h-full flex-col">
      {agentBridgePanel && <div className="shrink-0">{agentBridgePanel}</div>}
      <div className="min-h-0 flex-1 overflow-y-auto">{sessionInfoPanel}</div>
    </div>
  );
}

export interface WorkbenchLayoutProps {
  titleBar?: ReactNode;
  activityBar: ReactNode;
  leftSidebar: ReactNode;
  leftSidebarOpen: boolean;
  leftSidebarWidth: number;
  onLeftSidebarResize: (delta: number) => void;
  onLeftSidebarResetWidth: () => void;
  tabs: ReactNode;
  content: ReactNode;
  rightSidebar: ReactNode;
  rightSidebarOpen: boolean;
  rightSidebarWidth: number;
  onRightSidebarResize: (delta: number) => void;
  onRightSidebarResetWidth: () => void;
  onToggleRightSidebar: () => void;
  statusBar: ReactNode;
}

export function WorkbenchLayout(p: WorkbenchLayoutProps) {
  return (
    <div className="flex h-screen w-screen flex-col overflow-hidden bg-(--bg-canvas)">
      <WindowResizeEdges />
      {p.titleBar}
      <div className="flex min-h-0 flex-1">
        {p.activityBar}
        {p.leftSidebarOpen && (
          <>
            <aside
              data-sidebar="left"
              className="shrink-0 overflow-y-auto bg-(--bg-sidebar)"
              style={{ width: p.leftSidebarWidth }}
            >
              {p.leftSidebar}
            </aside>
            <SidebarResizeHandle
              side="left"
              onResize={p.onLeftSidebarResize}
              onDoubleClick={p.onLeftSidebarResetWidth}
            />
          </>
        )}
        <main className="flex min-w-0 flex-1 flex-col">
          <div className="shrink-0 border-b border-(--border-default) bg-(--bg-surface)">
            {p.tabs}
          </div>
          <div className="relative min-h-0 flex-1 overflow-hidden">{p.content}</div>
        </main>
        <button
          type="button"
          className="h-full w-4 shrink-0 cursor-pointer border-l border-(--border-default) bg-(--bg-surface) p-0 text-(--text-tertiary) hover:text-(--text-primary) flex items-center justify-center"
          title={p.rightSidebarOpen ? '우측 사이드바 닫기' : '우측 사이드바 열기'}
          onClick={p.onToggleRightSidebar}
        >
          <svg
            width="10"
            height="10"
            viewBox="0 0 10 10"
            fill="none"
            stroke="currentColor"
            strokeWidth="1.5"
            strokeLinecap="round"
            strokeLinejoin="round"
          >
            <polyline points={p.rightSidebarOpen ? '3,1 7,5 3,9' : '7,1 3,5 7,9'} />
          </svg>
        </button>
        {p.rightSidebarOpen && (
          <>
            <SidebarResizeHandle
              side="right"
              onResize={p.onRightSidebarResize}
              onDoubleClick={p.onRightSidebarResetWidth}
            />
            <aside
              data-sidebar="right"
              className="shrink-0 overflow-y-auto bg-(--bg-sidebar)"
              style={{ width: p.rightSidebarWidth }}
            >
              {p.rightSidebar}
            </aside>
          </>
        )}
      </div>
      {p.statusBar}
    </div>
  );
}
