export type SettingsSectionId = 'appearance' | 'terminal' | 'shortcuts' | 'gateway' | 'about';

export const SETTINGS_SECTIONS: { id: SettingsSectionId; label: string; subItems: string[] }[] = [
  { id: 'appearance', label: '외관', subItems: ['테마'] },
  { id: 'terminal', label: '터미널', subItems: ['글꼴', '커서', '스크롤백'] },
  { id: 'shortcuts', label: '단축키', subItems: [] },
  { id: 'gateway', label: '게이트웨이', subItems: [] },
  { id: 'about', label: '정보', subItems: [] },
];

/** The words a search matches per section; this order is also the content column's. */
export const SETTINGS_SEARCH_KEYWORDS: { id: SettingsSectionId; keywords: string[] }[] = [
  { id: 'appearance', keywords: ['외관', '테마', '다크', '라이트', 'theme', 'appearance'] },
  {
    id: 'terminal',
    keywords: ['터미널', '폰트', '커서', 'scrollback', 'font', 'terminal', 'cursor', '글꼴'],
  },
  { id: 'shortcuts', keywords: ['단축키', '키보드', 'shortcut', 'keyboard', 'hotkey'] },
  { id: 'gateway', keywords: ['게이트웨이', 'gateway', '프록시', '점프', 'bastion', '터널'] },
  { id: 'about', keywords: ['정보', '버전', 'about', 'version'] },
];

export const isSettingsSection = (id: unknown): id is SettingsSectionId =>
  SETTINGS_SEARCH_KEYWORDS.some((s) => s.id === id);

/**
 * The sections a query shows, in keyword-table order. A blank query shows all; otherwise the
 * query is compared as typed (lower-cased, surrounding spaces kept) against each keyword.
 */
export function visibleSections(query: string): SettingsSectionId[] {
  if (query.trim() === '') return SETTINGS_SEARCH_KEYWORDS.map((s) => s.id);
  const q = query.toLowerCase();
  return SETTINGS_SEARCH_KEYWORDS.filter((s) =>
    s.keywords.some((k) => k.toLowerCase().includes(q)),
  ).map((s) => s.id);
}

const FONT_LABELS = [
  'JetBrains Mono',
  'D2Coding',
  'Cascadia Mono',
  'Fira Code',
  'Source Code Pro',
  'IBM Plex Mono',
  'Consolas',
  'Courier New',
  'Menlo',
  'Monaco',
];

export const TERMINAL_FONTS: { label: string; value: string }[] = FONT_LABELS.map((label) => ({
  label,
  value: `'${label}', monospace`,
}));

/** The text shown for a CSS font list: the table's label, else its first family. */
export function fontLabelOf(list: string): string {
  const known = TERMINAL_FONTS.find((f) => f.value === list);
  if (known) return known.label;
  const first = list.split(',')[0].trim().replace(/['"]/g, '');
  return first || list;
}

export const SHORTCUT_LIST: { keys: string; action: string }[] = [
  { keys: 'Ctrl+Shift+P', action: '명령 팔레트' },
  { keys: 'Ctrl+Shift+E', action: '프로필 관리' },
  { keys: 'Ctrl+Shift+N', action: '새 연결' },
  { keys: 'Ctrl+W', action: '탭 닫기' },
  { keys: 'Ctrl+Tab', action: '다음 탭' },
  { keys: 'Ctrl+Shift+Tab', action: '이전 탭' },
  { keys: 'Ctrl+B', action: '좌측 사이드바 토글' },
  { keys: 'Ctrl+Alt+B', action: '우측 사이드바 토글' },
  { keys: 'Ctrl+F', action: '터미널 검색' },
  { keys: 'Ctrl+Shift+D', action: '파일 다운로드' },
  { keys: 'Ctrl+Shift+S', action: '스크린샷' },
  { keys: 'Ctrl+\\', action: '터미널 분할' },
  { keys: 'Alt+←', action: '분할의 왼쪽 창' },
  { keys: 'Alt+→', action: '분할의 오른쪽 창' },
  { keys: 'Ctrl+Shift+F', action: '포트 포워드' },
  { keys: 'Ctrl+S', action: '파일 탭 저장' },
  { keys: 'Ctrl+,', action: '설정 열기' },
];

const FONT_SAMPLE = 'mmmmmmmmll0O1iI가나다';

/** True when drawing with the font gives other widths than a base family alone. */
export function isFontInstalled(
  name: string,
  makeCanvas: () => HTMLCanvasElement = () => document.createElement('canvas'),
): boolean {
  let ctx: CanvasRenderingContext2D | null;
  try {
    ctx = makeCanvas().getContext('2d');
  } catch {
    ctx = null;
  }
  if (!ctx) return false;
  for (const base of ['monospace', 'sans-serif', 'serif']) {
    ctx.font = `72px ${base}`;
    const plain = ctx.measureText(FONT_SAMPLE).width;
    ctx.font = `72px '${name}', ${base}`;
    if (ctx.measureText(FONT_SAMPLE).width !== plain) return true;
  }
  return false;
}
