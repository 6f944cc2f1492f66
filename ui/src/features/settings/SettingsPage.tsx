import { ChevronDown, ChevronRight, Search } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import * as api from '../../api';
import { Switch } from '../../shared/Switch';
import { markdownLinkClick, renderMarkdown } from '../../lib/markdown';
import type { AppSettings } from '../../lib/settings';
import {
  SETTINGS_SECTIONS,
  SHORTCUT_LIST,
  TERMINAL_FONTS,
  fontLabelOf,
  isFontInstalled,
  isSettingsSection,
  visibleSections,
  type SettingsSectionId,
} from './settingsPage';

interface EditProps {
  settings: AppSettings;
  onUpdate: (patch: Partial<AppSettings>) => void;
}

function ChoiceButton({
  selected,
  onClick,
  children,
}: {
  selected: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      className="cursor-pointer rounded-md border-0 px-3 py-1 text-xs"
      style={
        selected
          ? { background: 'var(--brand-primary)', color: 'var(--action-primary-fg)' }
          : { background: 'var(--bg-input)', color: 'var(--text-secondary)' }
      }
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** A range input with its value shown beside it. */
function Slider({
  label,
  min,
  max,
  step,
  value,
  onChange,
  children,
}: {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (value: number) => void;
  children: ReactNode;
}) {
  return (
    <div className="flex items-center gap-2 text-xs text-(--text-secondary)">
      <input
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      {children}
    </div>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="mb-4">
      <div className="mb-1.5 text-xs text-(--text-secondary)">{label}</div>
      {children}
    </div>
  );
}

export function AppearanceSettings({ settings, onUpdate }: EditProps) {
  return (
    <Row label="테마">
      <div className="flex gap-2">
        <ChoiceButton
          selected={settings.theme === 'dark'}
          onClick={() => onUpdate({ theme: 'dark' })}
        >
          Dark
        </ChoiceButton>
        <ChoiceButton
          selected={settings.theme === 'light'}
          onClick={() => onUpdate({ theme: 'light' })}
        >
          Light
        </ChoiceButton>
      </div>
    </Row>
  );
}

function useInstalledFonts(): Record<string, boolean> {
  const [installed, setInstalled] = useState<Record<string, boolean>>({});
  useEffect(() => {
    let alive = true;
    const fonts = (document as Document & { fonts?: FontFaceSet }).fonts;
    const measure = () => {
      if (!alive) return;
      const map: Record<string, boolean> = {};
      for (const f of TERMINAL_FONTS) map[f.value] = isFontInstalled(f.label);
      setInstalled(map);
    };
    if (fonts?.ready) fonts.ready.then(measure).catch(() => {});
    else measure();
    return () => {
      alive = false;
    };
  }, []);
  return installed;
}

export function TerminalSettings({ settings, onUpdate }: EditProps) {
  const installed = useInstalledFonts();
  const current = settings.terminalFontFamily;
  const isInstalled = (value: string) => installed[value] ?? true;
  const present = TERMINAL_FONTS.filter((f) => isInstalled(f.value));
  const missing = TERMINAL_FONTS.filter((f) => !isInstalled(f.value));
  const custom = !TERMINAL_FONTS.some((f) => f.value === current);
  return (
    <>
      <Row label="글꼴">
        <select
          aria-label="글꼴"
          className="w-64 rounded-md border border-(--border-default) bg-(--bg-input) px-2 py-1 text-xs text-(--text-primary)"
          style={{ fontFamily: current }}
          value={current}
          onChange={(e) => onUpdate({ terminalFontFamily: e.target.value })}
        >
          {present.map((f) => (
            <option key={f.value} value={f.value} style={{ fontFamily: f.value }}>
              {f.label}
            </option>
          ))}
          {missing.length > 0 && (
            <optgroup label="미설치">
              {missing.map((f) => (
                <option key={f.value} value={f.value} disabled>
                  {f.label}
                </option>
              ))}
            </optgroup>
          )}
          {custom && <option value={current}>{`${fontLabelOf(current)} (사용자 지정)`}</option>}
        </select>
        <div
          className="mt-2 rounded-md bg-(--bg-terminal) px-3 py-2 text-(--text-primary)"
          style={{ fontFamily: current, fontSize: settings.terminalFontSize }}
        >
          user@server:~$ ls -la
        </div>
      </Row>
      <Row label="글꼴 크기">
        <Slider
          label="글꼴 크기"
          min={8}
          max={32}
          step={1}
          value={settings.terminalFontSize}
          onChange={(terminalFontSize) => onUpdate({ terminalFontSize })}
        >
          <span>{settings.terminalFontSize}px</span>
        </Slider>
      </Row>
      <Row label="커서 스타일">
        <div className="flex gap-2">
          {(['block', 'underline', 'bar'] as const).map((style) => (
            <ChoiceButton
              key={style}
              selected={settings.cursorStyle === style}
              onClick={() => onUpdate({ cursorStyle: style })}
            >
              {style}
            </ChoiceButton>
          ))}
        </div>
      </Row>
      <Row label="커서 깜빡임">
        <Switch
          checked={settings.cursorBlink}
          label="커서 깜빡임 토글"
          onClick={() => onUpdate({ cursorBlink: !settings.cursorBlink })}
        />
      </Row>
      <Row label="스크롤백 라인">
        <Slider
          label="스크롤백 라인"
          min={100}
          max={100000}
          step={100}
          value={settings.scrollback}
          onChange={(scrollback) => onUpdate({ scrollback })}
        >
          <span data-scrollback-value="">{settings.scrollback.toLocaleString()}</span>
        </Slider>
      </Row>
    </>
  );
}

export function ShortcutsSettings() {
  return (
    <div className="overflow-hidden rounded-md border border-(--border-default)">
      {SHORTCUT_LIST.map((row, i) => (
        <div
          key={row.keys}
          className={`flex items-center justify-between px-3 py-1.5 text-xs ${
            i > 0 ? 'border-t border-(--border-default)' : ''
          }`}
        >
          <span className="text-(--text-secondary)">{row.action}</span>
          <kbd className="rounded bg-(--bg-input) px-1.5 py-0.5 font-mono text-[11px] text-(--text-primary)">
            {row.keys}
          </kbd>
        </div>
      ))}
    </div>
  );
}

export const LICENSES_UNAVAILABLE = '라이선스 정보를 불러올 수 없습니다.';

export function AboutSettings() {
  const [version, setVersion] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    api
      .getAppInfo()
      .then((info) => {
        if (alive) setVersion(info.version);
      })
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, []);

  const noticeHtml = useMemo(() => (notice ? renderMarkdown(notice) : ''), [notice]);

  const toggle = async () => {
    if (!open && notice === null) {
      const text = await api.getThirdPartyLicenses().catch(() => LICENSES_UNAVAILABLE);
      setNotice(text);
    }
    setOpen((o) => !o);
  };

  return (
    <>
      <div className="mb-3 flex items-center gap-4 text-xs">
        <span className="text-(--text-secondary)">버전</span>
        <span data-app-version="" className="text-(--text-primary)">
          {version ?? '...'}
        </span>
      </div>
      <button
        type="button"
        className="flex cursor-pointer items-center gap-1 border-0 bg-transparent p-0 text-xs text-(--text-primary)"
        onClick={() => void toggle()}
      >
        {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
        오픈소스 라이선스
      </button>
      {open && notice && (
        <div
          data-license-notice=""
          className="mt-2 max-h-[400px] overflow-y-auto rounded-md bg-(--bg-surface-subtle) p-4 text-[11px] text-(--text-secondary)"
          onClick={(e) => markdownLinkClick(e, api.openInBrowser)}
          dangerouslySetInnerHTML={{ __html: noticeHtml }}
        />
      )}
    </>
  );
}

export function SettingsSearchBox({
  query,
  onChange,
}: {
  query: string;
  onChange: (text: string) => void;
}) {
  return (
    <div className="shrink-0 border-b border-(--border-default) p-3">
      <div className="flex items-center gap-2 rounded-md border border-(--border-default) bg-(--bg-input) px-2 py-1">
        <Search size={14} className="text-(--text-tertiary)" />
        <input
          className="flex-1 border-0 bg-transparent text-xs text-(--text-primary) outline-none"
          placeholder="설정 검색..."
          value={query}
          onChange={(e) => onChange(e.target.value)}
        />
      </div>
    </div>
  );
}

export function SettingsNav({
  activeSection,
  onSectionClick,
  visibleSections: visible,
}: {
  activeSection: SettingsSectionId;
  onSectionClick: (id: SettingsSectionId) => void;
  visibleSections: SettingsSectionId[];
}) {
  return (
    <nav className="w-48 shrink-0 overflow-y-auto border-r border-(--border-default) py-2">
      {SETTINGS_SECTIONS.filter((s) => visible.includes(s.id)).map((s) => {
        const active = s.id === activeSection;
        return (
          <div key={s.id}>
            <button
              type="button"
              data-settings-nav={s.id}
              aria-current={active ? 'true' : undefined}
              className="block w-full cursor-pointer border-0 px-4 py-1.5 text-left text-xs font-semibold"
              style={
                active
                  ? { color: 'var(--text-primary)', background: 'var(--bg-surface-subtle)' }
                  : { color: 'var(--text-secondary)', background: 'transparent' }
              }
              onClick={() => onSectionClick(s.id)}
            >
              {s.label}
            </button>
            {s.subItems.map((sub) => (
              <button
                key={sub}
                type="button"
                className="block w-full cursor-pointer border-0 bg-transparent py-1 pr-4 pl-8 text-left text-xs text-(--text-tertiary)"
                onClick={() => onSectionClick(s.id)}
              >
                {sub}
              </button>
            ))}
          </div>
        );
      })}
    </nav>
  );
}

export interface SettingsPageProps extends EditProps {
  onReset: () => void;
  initialSection?: string | null;
  /** The gateway section's content. */
  gatewaySettings?: ReactNode;
}

export function SettingsPage({
  settings,
  onUpdate,
  onReset,
  initialSection,
  gatewaySettings,
}: SettingsPageProps) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState<SettingsSectionId>('appearance');
  const [followed, setFollowed] = useState<string | null | undefined>(undefined);
  const columnRef = useRef<HTMLDivElement>(null);
  const visible = visibleSections(query);

  const scrollTo = (id: SettingsSectionId) => {
    const el = columnRef.current?.querySelector(`#settings-${id}`);
    el?.scrollIntoView?.({ behavior: 'smooth' });
  };

  // A new initial section makes that section active, then scrolls to it on the next frame.
  if (initialSection !== followed) {
    setFollowed(initialSection);
    if (isSettingsSection(initialSection)) setActive(initialSection);
  }
  useEffect(() => {
    if (!isSettingsSection(initialSection)) return;
    const frame = requestAnimationFrame(() => scrollTo(initialSection));
    return () => cancelAnimationFrame(frame);
  }, [initialSection]);

  const go = (id: SettingsSectionId) => {
    setActive(id);
    scrollTo(id);
  };

  const content: Record<SettingsSectionId, ReactNode> = {
    appearance: <AppearanceSettings settings={settings} onUpdate={onUpdate} />,
    terminal: <TerminalSettings settings={settings} onUpdate={onUpdate} />,
    shortcuts: <ShortcutsSettings />,
    gateway: gatewaySettings ?? null,
    about: <AboutSettings />,
  };

  return (
    <div data-settings-page="" className="flex h-full flex-col bg-(--bg-canvas)">
      <SettingsSearchBox query={query} onChange={setQuery} />
      <div className="flex min-h-0 flex-1">
        <SettingsNav activeSection={active} onSectionClick={go} visibleSections={visible} />
        <div ref={columnRef} className="min-w-0 flex-1 overflow-y-auto p-6">
          {visible.length === 0 ? (
            <div className="flex h-full items-center justify-center text-xs text-(--text-tertiary)">
              검색 결과가 없습니다.
            </div>
          ) : (
            visible.map((id) => (
              <section key={id} id={`settings-${id}`} className="mb-8">
                <h2 className="mb-3 text-sm font-semibold text-(--text-primary)">
                  {SETTINGS_SECTIONS.find((s) => s.id === id)?.label}
                </h2>
                {content[id]}
              </section>
            ))
          )}
        </div>
      </div>
      <div className="flex shrink-0 justify-center border-t border-(--border-default) p-3">
        <button
          type="button"
          className="cursor-pointer rounded-md border border-(--border-default) bg-transparent px-4 py-1 text-xs text-(--text-secondary)"
          onClick={onReset}
        >
          기본값 복원
        </button>
      </div>
    </div>
  );
}
