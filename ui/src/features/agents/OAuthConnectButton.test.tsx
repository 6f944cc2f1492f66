import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import { click, emit, mount, resetCore, settle } from '../../test/fakeCore';
import { OAuthConnectButton } from './OAuthConnectButton';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let view: ReturnType<typeof mount> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  resetCore();
  vi.restoreAllMocks();
});

function button(onConnect: () => Promise<unknown>) {
  view = mount(
    <OAuthConnectButton
      provider="google"
      displayName="Google Workspace"
      status={{ status: 'disconnected' }}
      onConnect={onConnect}
    />,
  );
  return view.el;
}

describe('OAuth connect button', () => {
  it('shows progress until the connect ends; a cancelled one ending later leaves a newer one running', async () => {
    const ends: ((v?: unknown) => void)[] = [];
    const el = button(() => new Promise((_, reject) => ends.push(reject)));
    expect(el.textContent).toBe('Google Workspace 연결');
    click(el.querySelector('button'));
    expect(el.textContent).toContain('브라우저에서 인증 중...');
    click(el.querySelector('[title="취소"]'));
    expect(el.textContent).toBe('Google Workspace 연결');
    click(el.querySelector('button'));
    ends[0]('cancelled one');
    await settle();
    expect(el.textContent).toContain('브라우저에서 인증 중...');
    // The failure of the running one is said under the button.
    ends[1]('Google 로그인 클라이언트가 설정되지 않았습니다');
    await settle();
    expect(el.querySelector('[data-oauth-connect]')?.textContent).toBe('Google Workspace 연결');
    expect(el.querySelector('[data-oauth-error]')?.textContent).toBe(
      'Google 로그인 클라이언트가 설정되지 않았습니다',
    );
  });

  it('opens the address the program hands over while connecting, in a tab of its own', async () => {
    const tab = { opener: window as unknown };
    const open = vi.spyOn(window, 'open').mockReturnValue(tab as unknown as Window);
    const el = button(() => new Promise(() => {}));
    await settle();
    emit('oauth:authorization_url', { provider: 'google', url: 'https://accounts.example/a' });
    expect(open).not.toHaveBeenCalled();
    click(el.querySelector('button'));
    emit('oauth:authorization_url', { provider: 'other', url: 'https://accounts.example/b' });
    emit('oauth:authorization_url', { provider: 'google', url: 'https://accounts.example/c' });
    expect(open.mock.calls).toEqual([['https://accounts.example/c', '_blank']]);
    expect(tab.opener).toBeNull();
    expect(el.querySelector('a')?.getAttribute('href')).toBe('https://accounts.example/c');
  });
});
