import type { PaletteCommand } from './palette';
import type { ShortcutActions } from './shortcuts';

export interface MenuItem {
  label: string;
  shortcut?: string;
  action?: () => void;
  separator?: boolean;
}

export interface MenuDefinition {
  id: string;
  label: string;
  items: MenuItem[];
}

/** The root actions the menus and the palette use beyond the shortcut keys. */
export interface MenuActions extends ShortcutActions {
  openLocalProfiles: () => void;
  openAbout: () => void;
  toggleTheme: () => void;
  exit: () => void;
}

const SEPARATOR: MenuItem = { label: '', separator: true };

export function buildMenus(a: MenuActions, theme: string): MenuDefinition[] {
  return [
    {
      id: 'file',
      label: 'File',
      items: [
        { label: '새 연결', shortcut: 'Ctrl+Shift+N', action: a.openConnect },
        { label: '프로필 관리', shortcut: 'Ctrl+Shift+E', action: a.openProfiles },
        SEPARATOR,
        { label: '설정', shortcut: 'Ctrl+,', action: () => a.openSettings() },
        SEPARATOR,
        { label: '종료', shortcut: 'Alt+F4', action: a.exit },
      ],
    },
    {
      id: 'view',
      label: 'View',
      items: [
        { label: '좌측 사이드바', shortcut: 'Ctrl+B', action: a.toggleLeftSidebar },
        { label: '우측 사이드바', shortcut: 'Ctrl+Alt+B', action: a.toggleRightSidebar },
        SEPARATOR,
        { label: '명령 팔레트', shortcut: 'Ctrl+Shift+P', action: a.togglePalette },
        { label: '터미널 분할', shortcut: 'Ctrl+\\', action: a.toggleSplit },
        SEPARATOR,
        {
          label: `테마: ${theme === 'dark' ? '라이트로 전환' : '다크로 전환'}`,
          action: a.toggleTheme,
        },
      ],
    },
    {
      id: 'terminal',
      label: 'Terminal',
      items: [
        { label: '새 연결', shortcut: 'Ctrl+Shift+N', action: a.openConnect },
        { label: '탭 닫기', shortcut: 'Ctrl+W', action: a.closeTab },
        SEPARATOR,
        { label: '스크린샷', shortcut: 'Ctrl+Shift+S', action: a.openScreenshot },
        { label: '포트 포워딩', shortcut: 'Ctrl+Shift+F', action: a.openPortForward },
        { label: '파일 다운로드', shortcut: 'Ctrl+Shift+D', action: a.openDownload },
      ],
    },
    {
      id: 'help',
      label: 'Help',
      items: [
        { label: '단축키 보기', action: () => a.openSettings('shortcuts') },
        SEPARATOR,
        { label: '정보', action: a.openAbout },
      ],
    },
  ];
}

export function buildPaletteCommands(a: Omit<MenuActions, 'togglePalette'>): PaletteCommand[] {
  return [
    { id: 'new-connection', label: '새 연결', shortcut: 'Ctrl+Shift+N', action: a.openConnect },
    {
      id: 'toggle-left-sidebar',
      label: '좌측 사이드바 토글',
      shortcut: 'Ctrl+B',
      action: a.toggleLeftSidebar,
    },
    {
      id: 'toggle-right-sidebar',
      label: '우측 사이드바 토글',
      shortcut: 'Ctrl+Alt+B',
      action: a.toggleRightSidebar,
    },
    { id: 'open-settings', label: '설정 열기', shortcut: 'Ctrl+,', action: () => a.openSettings() },
    {
      id: 'profile-manager',
      label: 'SSH 프로필 관리',
      shortcut: 'Ctrl+Shift+E',
      action: a.openProfiles,
    },
    { id: 'local-profile-manager', label: '로컬 프로필 관리', action: a.openLocalProfiles },
    { id: 'screenshot', label: '스크린샷', shortcut: 'Ctrl+Shift+S', action: a.openScreenshot },
    {
      id: 'port-forward',
      label: '포트 포워딩',
      shortcut: 'Ctrl+Shift+F',
      action: a.openPortForward,
    },
    { id: 'download', label: '파일 다운로드', shortcut: 'Ctrl+Shift+D', action: a.openDownload },
    { id: 'close-tab', label: '탭 닫기', shortcut: 'Ctrl+W', action: a.closeTab },
    { id: 'split-terminal', label: '터미널 분할', shortcut: 'Ctrl+\\', action: a.toggleSplit },
  ];
}

/** The action of a macOS menu event's item id; other ids have none. */
export function macMenuAction(a: MenuActions, itemId: unknown): (() => void) | undefined {
  const table: Record<string, () => void> = {
    new_connection: a.openConnect,
    manage_profiles: a.openProfiles,
    open_settings: () => a.openSettings(),
    toggle_left_sidebar: a.toggleLeftSidebar,
    toggle_right_sidebar: a.toggleRightSidebar,
    command_palette: a.togglePalette,
    screenshot: a.openScreenshot,
    port_forward: a.openPortForward,
    file_download: a.openDownload,
    show_shortcuts: () => a.openSettings('shortcuts'),
    show_about: a.openAbout,
  };
  return typeof itemId === 'string' && Object.hasOwn(table, itemId) ? table[itemId] : undefined;
}
