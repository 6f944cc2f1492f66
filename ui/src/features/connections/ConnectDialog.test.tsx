import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionProfile } from '../../api';

const invoke = vi.fn();
vi.mock('../../ipc/bridge', () => ({
  invoke: (...a: unknown[]) => invoke(...a),
  listen: () => Promise.resolve(() => {}),
}));

import { ConnectDialog } from './ConnectDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const GATEWAYS = [
  {
    id: 'g1',
    name: 'Bastion',
    host: 'b',
    port: 22,
    auth_type: 'password',
    connection_type: 'proxy_jump',
  },
  {
    id: 'g2',
    name: 'Proxy',
    host: 'p',
    port: 8022,
    auth_type: 'password',
    connection_type: 'tcp_proxy',
  },
];
const profile = (p: Partial<SessionProfile>): SessionProfile => ({
  id: 'p1',
  name: 'Dev',
  host: 'dev',
  port: 22,
  username: 'kim',
  auth_type: 'password',
  credential_stored: true,
  auto_forwards: [],
  ...p,
});

let root: Root;
let host: HTMLDivElement;
const onConnect = vi.fn();
const onClose = vi.fn();
const onSaveFailed = vi.fn();

function render(prefill: SessionProfile | null, secret: string | null = null) {
  invoke.mockImplementation(async (cmd: string) => {
    if (cmd === 'list_gateways') return GATEWAYS;
    if (cmd === 'get_profile_credential') return secret;
    return null;
  });
  act(() =>
    root.render(
      <ConnectDialog
        open
        prefill={prefill}
        onConnect={onConnect}
        onClose={onClose}
        onSaveFailed={onSaveFailed}
      />,
    ),
  );
}

const $ = <T extends Element>(sel: string) => host.querySelector(sel) as T;
const flush = () => act(async () => {});
const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a);

async function submit() {
  await act(async () => {
    $<HTMLFormElement>('form').requestSubmit();
  });
}

beforeEach(() => {
  invoke.mockReset();
  onConnect.mockReset().mockResolvedValue(undefined);
  onClose.mockReset();
  onSaveFailed.mockReset();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

describe('connect dialog', () => {
  it.each([
    ['password', 'password', 'Password', { type: 'password', password: 's3cret' }],
    [
      'key_file',
      'passphrase',
      'Passphrase',
      { type: 'key_file', path: '/k', passphrase: 's3cret' },
    ],
  ] as const)(
    'a %s profile with a stored secret reads kind %s, focuses the field and connects with it',
    async (authType, kind, field, auth) => {
      const p = profile({ auth_type: authType, key_path: authType === 'key_file' ? '/k' : null });
      render(p, 's3cret');
      expect($<HTMLInputElement>(`input[aria-label="${field}"]`).disabled).toBe(true);
      await flush();
      const input = $<HTMLInputElement>(`input[aria-label="${field}"]`);
      expect(calls('get_profile_credential')).toEqual([{ profileId: 'p1', kind }]);
      expect(input.value).toBe('s3cret');
      expect(input.disabled).toBe(false);
      expect(document.activeElement).toBe(input);
      await submit();
      const [request, handed] = onConnect.mock.calls[0];
      expect(request).toEqual({ host: 'dev', port: 22, username: 'kim', auth });
      expect(handed.last_connected).toBeGreaterThan(0);
      // The secret stored again under the same kind first, then the profile saved as holding it.
      expect(invoke.mock.calls.map(([c]) => c).filter((c) => c.startsWith('s'))).toEqual([
        'store_profile_credential',
        'save_profile',
      ]);
      expect(calls('save_profile')[0]).toMatchObject({ profile: { credential_stored: true } });
      expect(calls('store_profile_credential')).toEqual([
        { profileId: 'p1', kind, secret: 's3cret' },
      ]);
      expect(onClose).toHaveBeenCalledTimes(1);
    },
  );

  it('a missing stored secret leaves the field empty and typeable', async () => {
    render(profile({}), null);
    await flush();
    const input = $<HTMLInputElement>('input[aria-label="Password"]');
    expect(input.value).toBe('');
    expect(input.disabled).toBe(false);
    expect(input.placeholder).toBe('Password');
  });

  it('offers the gateways with their kind; a failed profile save still connects', async () => {
    render(null);
    await flush();
    const options = [...host.querySelectorAll('select option')].map((o) => o.textContent);
    expect(options).toEqual(['직접 연결', 'Bastion (ProxyJump)', 'Proxy (TCP Proxy)']);
    // Without "Save as profile" neither the secret option nor the forward rows are offered.
    expect(host.textContent).not.toContain('비밀번호 저장');
    expect(host.querySelector('[data-auto-forwards]')).toBeNull();

    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'save_profile') throw 'disk full';
      return cmd === 'list_gateways' ? GATEWAYS : null;
    });
    const type = (sel: string, value: string) =>
      act(() => {
        const el = $<HTMLInputElement | HTMLSelectElement>(sel);
        const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value')!.set!;
        setter.call(el, value);
        el.dispatchEvent(
          new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }),
        );
      });
    type('input[aria-label="Host"]', 'h');
    type('input[aria-label="Username"]', 'u');
    type('input[aria-label="Password"]', 'pw');
    type('select', 'g1');
    act(() => $<HTMLInputElement>('input[type="checkbox"]').click());
    type('input[aria-label="Profile name"]', 'P');
    await submit();
    // The user is told, and the connection goes on.
    expect(onSaveFailed.mock.calls).toEqual([['프로필 저장 실패: disk full']]);
    const [request, handed] = onConnect.mock.calls[0];
    expect(request.gateway_id).toBe('g1');
    expect(handed).toMatchObject({ name: 'P', gateway_id: 'g1' });
  });

  it.each([
    [
      'the keyring refuses',
      'keyring 초기화 실패: no Secret Service',
      '비밀번호 저장 실패: keyring 초기화 실패: no Secret Service',
    ],
    [
      'the keyring does not answer',
      '자격증명 저장 실패: keyring이 10초 안에 응답하지 않았습니다',
      '비밀번호 저장 실패: 자격증명 저장 실패: keyring이 10초 안에 응답하지 않았습니다',
    ],
  ])(
    'when %s the profile is saved as holding no password, and the user is told why',
    async (_, error, told) => {
      render(profile({ credential_stored: false }));
      await flush();
      invoke.mockImplementation(async (cmd: string) => {
        if (cmd === 'store_profile_credential') throw error;
        return cmd === 'list_gateways' ? GATEWAYS : null;
      });
      act(() => {
        const el = $<HTMLInputElement>('input[aria-label="Password"]');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, 'pw');
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
      const store = [...host.querySelectorAll('label')].find((l) =>
        l.textContent?.includes('비밀번호 저장'),
      );
      act(() => store!.querySelector('input')!.click());
      await submit();
      expect(calls('save_profile')).toEqual([
        { profile: expect.objectContaining({ id: 'p1', credential_stored: false }) },
      ]);
      expect(onSaveFailed.mock.calls).toEqual([[told]]);
      expect(onConnect.mock.calls[0][1].credential_stored).toBe(false);
      expect(onConnect.mock.calls[0][0].auth).toEqual({ type: 'password', password: 'pw' });
    },
  );

  it('a ticked "패스프레이즈 저장" with an empty field saves the profile as holding none', async () => {
    // The stored secret could not be read: nothing says the keyring holds one any more.
    render(profile({ auth_type: 'key_file', key_path: '/k' }), null);
    await flush();
    await submit();
    expect(calls('store_profile_credential')).toEqual([]);
    expect(calls('save_profile')[0]).toMatchObject({ profile: { credential_stored: false } });
  });

  it("checks its fields in the page's language, and a failed connect keeps it open with them", async () => {
    render(null);
    await flush();
    const type = (sel: string, value: string) =>
      act(() => {
        const el = $<HTMLInputElement>(sel);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
    const errors = () =>
      Object.fromEntries(
        [...host.querySelectorAll('[data-field-error]')].map((e) => [
          e.getAttribute('data-field-error'),
          e.textContent,
        ]),
      );
    type('input[aria-label="Host"]', 'dev.example');
    type('input[aria-label="Port"]', '70000');
    await submit();
    expect(onConnect).not.toHaveBeenCalled();
    expect(errors()).toEqual({
      port: '포트는 1에서 65535 사이의 숫자여야 합니다',
      username: '사용자 이름을 입력하세요',
      password: '비밀번호를 입력하세요',
    });
    expect($('input[aria-label="Port"]').getAttribute('aria-invalid')).toBe('true');

    type('input[aria-label="Port"]', '2222');
    type('input[aria-label="Username"]', 'kim');
    type('input[aria-label="Password"]', 'pw');
    expect(errors()).toEqual({});
    onConnect.mockRejectedValueOnce('인증 실패: 사용자 이름 또는 비밀번호가 올바르지 않습니다');
    await submit();
    expect(onConnect.mock.calls[0][0]).toMatchObject({ host: 'dev.example', port: 2222 });
    expect(onClose).not.toHaveBeenCalled();
    expect($('[data-form-error]').textContent).toBe(
      '연결 실패: 인증 실패: 사용자 이름 또는 비밀번호가 올바르지 않습니다',
    );
    expect($<HTMLInputElement>('input[aria-label="Host"]').value).toBe('dev.example');
    await submit();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
