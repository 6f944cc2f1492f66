import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, type AppSettings } from '../../lib/settings';
import { SettingsPage } from './SettingsPage';

const core = vi.hoisted(() => ({
  getAppInfo: vi.fn(),
  getThirdPartyLicenses: vi.fn(),
  openInBrowser: vi.fn(),
}));
vi.mock('../../api', () => core);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function render(props: Partial<React.ComponentProps<typeof SettingsPage>> = {}) {
  const el = document.createElement('div');
  document.body.append(el);
  const root = createRoot(el);
  const handlers = { onUpdate: vi.fn(), onReset: vi.fn() };
  const draw = (p: Partial<React.ComponentProps<typeof SettingsPage>> = {}) =>
    act(() =>
      root.render(<SettingsPage settings={DEFAULT_SETTINGS} {...handlers} {...props} {...p} />),
    );
  draw();
  return { el, handlers, draw };
}

function typeInto(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const sections = (el: HTMLElement) => [...el.querySelectorAll('section')].map((s) => s.id);
const flush = () => act(async () => {});

describe('settings page', () => {
  beforeEach(() => {
    core.getAppInfo.mockResolvedValue({ version: '1.2.3' });
    core.getThirdPartyLicenses.mockRejectedValue('no notice');
    // No 2D canvas here: every font counts as not installed.
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
  });
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('searches by keyword: a leading space matches nothing, blanks show every section', () => {
    const { el } = render();
    const search = el.querySelector<HTMLInputElement>('input[placeholder="설정 검색..."]')!;
    typeInto(search, 'THEME');
    expect(sections(el)).toEqual(['settings-appearance']);
    typeInto(search, ' 테마');
    expect(sections(el)).toEqual([]);
    expect(el.textContent).toContain('검색 결과가 없습니다.');
    expect(el.querySelectorAll('[data-settings-nav]')).toHaveLength(0);
    typeInto(search, '   ');
    expect(sections(el)).toHaveLength(5);
  });

  it('an initial section with keywords becomes active; an unknown id leaves Appearance', () => {
    const { el, draw } = render({ initialSection: 'nowhere' });
    const active = () => el.querySelector('[data-settings-nav][aria-current]')?.textContent;
    expect(active()).toBe('외관');
    draw({ initialSection: 'shortcuts' });
    expect(active()).toBe('단축키');
  });

  it('a stored font outside the table is offered, selected, as its own family', async () => {
    const settings: AppSettings = {
      ...DEFAULT_SETTINGS,
      terminalFontFamily: "'My Mono', monospace",
    };
    const { el, handlers } = render({ settings });
    const select = el.querySelector<HTMLSelectElement>('select[aria-label="글꼴"]')!;
    expect(select.value).toBe("'My Mono', monospace");
    expect(select.selectedOptions[0].textContent).toBe('My Mono (사용자 지정)');
    await flush(); // the fonts were measured
    const missing = select.querySelectorAll<HTMLOptionElement>('optgroup[label="미설치"] option');
    expect(missing).toHaveLength(10);
    expect([...missing].every((o) => o.disabled)).toBe(true);
    act(() => {
      select.value = "'D2Coding', monospace";
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(handlers.onUpdate).toHaveBeenCalledWith({ terminalFontFamily: "'D2Coding', monospace" });
  });

  it('theme and cursor controls send their values; reset calls the store', () => {
    const { el, handlers } = render({ settings: { ...DEFAULT_SETTINGS, scrollback: 100000 } });
    const button = (text: string) =>
      [...el.querySelectorAll('button')].find((b) => b.textContent === text)!;
    act(() => button('Light').click());
    act(() => button('bar').click());
    act(() => el.querySelector<HTMLElement>('[role="switch"]')!.click());
    act(() => button('기본값 복원').click());
    expect(handlers.onUpdate.mock.calls).toEqual([
      [{ theme: 'light' }],
      [{ cursorStyle: 'bar' }],
      [{ cursorBlink: false }],
    ]);
    expect(handlers.onReset).toHaveBeenCalledTimes(1);
    expect(el.querySelector('[data-scrollback-value]')!.textContent).toBe(
      (100000).toLocaleString(),
    );
  });

  it('the About section shows the version and a failed notice as its message, fetched once', async () => {
    const { el } = render();
    await flush();
    expect(el.querySelector('[data-app-version]')!.textContent).toBe('1.2.3');
    const toggle = [...el.querySelectorAll('button')].find((b) =>
      b.textContent?.includes('오픈소스 라이선스'),
    )!;
    await act(async () => toggle.click());
    expect(el.querySelector('[data-license-notice]')!.textContent).toBe(
      '라이선스 정보를 불러올 수 없습니다.',
    );
    await act(async () => toggle.click());
    await act(async () => toggle.click());
    expect(core.getThirdPartyLicenses).toHaveBeenCalledTimes(1);
  });

  it('the notice is rendered Markdown whose links open in the browser', async () => {
    core.getThirdPartyLicenses.mockResolvedValue(
      '# Notices\r\n- <b>lib</b> [home](https://lib.example/)\r\n',
    );
    core.openInBrowser.mockResolvedValue(null);
    const { el } = render();
    await flush();
    const toggle = [...el.querySelectorAll('button')].find((b) =>
      b.textContent?.includes('오픈소스 라이선스'),
    )!;
    await act(async () => toggle.click());
    const notice = el.querySelector('[data-license-notice]')!;
    expect(notice.querySelector('h1')!.textContent).toBe('Notices');
    expect(notice.querySelector('li')!.textContent).toBe('<b>lib</b> home');
    expect(notice.querySelector('b')).toBeNull();
    const link = notice.querySelector('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    act(() => void link.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    expect(core.openInBrowser).toHaveBeenCalledWith('https://lib.example/');
  });
});
