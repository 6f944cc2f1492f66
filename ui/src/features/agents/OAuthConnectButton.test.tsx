import { afterEach, describe, expect, it } from 'vitest';
import { click, mount, settle } from '../../test/fakeCore';
import { OAuthConnectButton } from './OAuthConnectButton';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let view: ReturnType<typeof mount> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

describe('OAuth connect button', () => {
  it('shows progress until the connect ends; a cancelled one ending later leaves a newer one running', async () => {
    const ends: ((v?: unknown) => void)[] = [];
    const onConnect = () => new Promise((_, reject) => ends.push(reject));
    view = mount(
      <OAuthConnectButton
        provider="google"
        displayName="Google Workspace"
        status={{ status: 'disconnected' }}
        onConnect={onConnect}
      />,
    );
    const el = view.el;
    expect(el.textContent).toBe('Google Workspace 연결');
    click(el.querySelector('button'));
    expect(el.textContent).toContain('브라우저에서 인증 중...');
    click(el.querySelector('[title="취소"]'));
    expect(el.textContent).toBe('Google Workspace 연결');
    click(el.querySelector('button'));
    ends[0]('timed out');
    await settle();
    expect(el.textContent).toContain('브라우저에서 인증 중...');
    ends[1]('timed out');
    await settle();
    expect(el.textContent).toBe('Google Workspace 연결');
  });
});
