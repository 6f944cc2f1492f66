import { Bot, Cable, FolderOpen, Monitor, Settings, type LucideIcon } from 'lucide-react';
import type { PanelId } from './workbenchState';

export const ACTIVITY_PANELS: { id: PanelId; label: string; icon: LucideIcon }[] = [
  { id: 'sessions', label: '세션', icon: Monitor },
  { id: 'ports', label: '포트 포워딩', icon: Cable },
  { id: 'mcp', label: 'MCP', icon: Bot },
  { id: 'explorer', label: '파일 탐색기', icon: FolderOpen },
];

export interface ActivityBarProps {
  activePanel: PanelId;
  sidebarOpen: boolean;
  onPanelClick: (id: PanelId) => void;
  onSettingsClick: () => void;
}

export function ActivityBar({
  activePanel,
  sidebarOpen,
  onPanelClick,
  onSettingsClick,
}: ActivityBarProps) {
  return (
    <nav className="flex w-12 shrink-0 flex-col items-center gap-1 border-r border-(--border-default) bg-(--bg-activitybar) py-2">
      {ACTIVITY_PANELS.map(({ id, label, icon: Icon }) => {
        const active = sidebarOpen && activePanel === id;
        return (
          <button
            key={id}
            type="button"
            title={label}
            aria-label={label}
            aria-pressed={active}
            onClick={() => onPanelClick(id)}
            className={`relative flex h-10 w-10 cursor-pointer items-center justify-center rounded-md transition-colors ${
              active
                ? 'bg-(--bg-activitybar-active) text-(--text-primary)'
                : 'bg-transparent text-(--text-tertiary) hover:text-(--text-secondary)'
            }`}
          >
            {active && (
              <span className="absolute top-1/2 left-0 h-5 w-0.5 -translate-y-1/2 rounded-r-sm bg-(--activitybar-indicator)" />
            )}
            <Icon size={18} strokeWidth={1.5} />
          </button>
        );
      })}
      <div className="flex-1" />
      <button
        type="button"
        title="설정"
        aria-label="설정"
        onClick={onSettingsClick}
        className="mb-1 flex h-10 w-10 cursor-pointer items-center justify-center rounded-md text-(--text-tertiary) hover:text-(--text-secondary)"
      >
        <Settings size={18} strokeWidth={1.5} />
      </button>
    </nav>
  );
}
