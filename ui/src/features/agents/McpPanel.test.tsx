import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import type { McpServerView, SessionInfo } from '../../api';
import {
  answer,
  buttonByText,
  callsOf,
  click,
  emit,
  mount,
  resetCore,
  settle,
  typeInto,
} from '../../test/fakeCore';
import { builtinServer as builtin } from '../../test/mcpServers';
import type { ForwardedSession } from './mcp';
import { McpPanel, type McpPanelProps } from './McpPanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const external = (id: string, status: McpServerView['status'], extra = {}): McpServerView => ({
  config: { id, name: `name-${id}`, transport: { type: 'stdio' }, ...extra },
  status,
  tools: [],
  resources: [],
  prompts: [],
});
const session = (id: string, kind?: 'local' | 'ssh'): SessionInfo => ({
  id,
  kind,
  host: `host-${id}`,
  port: 22,
  username: 'dev',
  status: 'Running',
});

let view: ReturnType<typeof mount> | null = null;
let tokens: Record<string, { exists: boolean; token_masked?: string }>;

beforeEach(() => {
  resetCore();
  tokens = {};
  answer('load_service_token', ({ serviceId }: Record<string, unknown>) => {
    const t = tokens[serviceId as string];
    if (!t) throw 'no token file';
    return t;
  });
  answer('oauth_status', { status: 'disconnected' });
});
afterEach(() => {
  view?.unmount();
  view = null;
});

function props(patch: Partial<McpPanelProps> = {}): McpPanelProps {
  return {
    servers: [],
    relayStatus: { running: false, port: 9800 },
    sessions: [],
    forwardedSessions: [],
    sessionLabels: {},
    onStart: vi.fn(),
    onStop: vi.fn(),
    onRemove: vi.fn(),
    onEdit: vi.fn(),
    onAdd: vi.fn(),
    onRelayToggle: vi.fn(),
    onSetupRemoteAccess: vi.fn(async () => ({ remote_port: 9800 })),
    onTeardownRemoteAccess: vi.fn(async () => {}),
    ...patch,
  };
}

async function render(p: McpPanelProps) {
  view = mount(<McpPanel {...p} />);
  await settle();
  return view.el;
}

const row = (el: HTMLElement, key: string) =>
  el.querySelector<HTMLElement>(`[data-service-row="${key}"]`)!;

describe('MCP panel: built-in services', () => {
  it('counts running groups, shows automatic start and stored tokens, ignores unknown handlers', async () => {
    tokens.slack = { exists: true, token_masked: 'xoxb-****' };
    const el = await render(
      props({
        servers: [
          builtin('system', 'running'),
          builtin('fetch', 'running'),
          builtin('slack', 'stopped'),
          builtin('mystery', 'running'),
        ],
      }),
    );
    expect(el.textContent).toContain('내장 서비스 (2/7)');
    expect(row(el, 'system-tools').textContent).toContain('자동');
    expect(row(el, 'http-fetch').dataset.active).toBe('true');
    // A stored token counts, whether or not the server runs; a failed load counts as none.
    expect(row(el, 'slack').textContent).toContain('연결됨');
    for (const key of ['notion', 'jira', 'github'])
      expect(row(el, key).textContent).toContain('토큰 설정');
    expect(el.textContent).toContain('외부 서버 (0)');
    expect(el.textContent).toContain('없음 — + 버튼으로 추가');
    expect(callsOf('load_service_token').map((a) => a.serviceId)).toEqual([
      'slack',
      'github',
      'notion',
      'jira',
    ]);
  });

  it('follows the Google connection through its events', async () => {
    const el = await render(props());
    expect(
      row(el, 'google-workspace').querySelector('[data-oauth-connect="google"]'),
    ).not.toBeNull();
    answer('oauth_status', {
      status: 'connected',
      email: 'a@b.c',
      expires_at: 0,
      granted_scopes: ['https://www.googleapis.com/auth/calendar'],
    });
    emit('oauth:connected', { provider: 'other' });
    await settle();
    expect(row(el, 'google-workspace').textContent).not.toContain('Calendar');
    emit('oauth:connected', { provider: 'google' });
    await settle();
    expect(row(el, 'google-workspace').textContent).toContain('Calendar');
    answer('oauth_disconnect', null);
    click(buttonByText(row(el, 'google-workspace'), '연결 해제'));
    expect(callsOf('oauth_disconnect')).toEqual([{ provider: 'google' }]);
    // The row changes only when the core says so.
    expect(row(el, 'google-workspace').textContent).toContain('Calendar');
    emit('oauth:disconnected', { provider: 'google' });
    expect(row(el, 'google-workspace').textContent).toContain('Google Workspace 연결');
  });

  it('a token saved in the dialog switches its row, even when the check refuses the token', async () => {
    answer('verify_service_token', {
      valid: false,
      status: 401,
      error: 'invalid_auth '.repeat(20),
    });
    answer('save_service_token', () => {
      tokens.slack = { exists: true, token_masked: 'xoxb-****abcd' };
      return null;
    });
    const el = await render(props());
    click(buttonByText(row(el, 'slack'), '토큰 설정'));
    await settle();
    const dialog = document.querySelector<HTMLElement>('[data-token-dialog="slack"]')!;
    const save = dialog.querySelector<HTMLButtonElement>('[data-token-save]')!;
    const input = dialog.querySelector<HTMLInputElement>('input[name="token"]')!;
    typeInto(input, '   ');
    expect(save.disabled).toBe(true);
    typeInto(input, ' xoxb-1 ');
    expect(save.disabled).toBe(false);
    click(save);
    await settle();
    expect(callsOf('save_service_token')).toEqual([
      { serviceId: 'slack', fields: { token: ' xoxb-1 ' } },
    ]);
    const warning = dialog.querySelector('[data-token-check="invalid"]')!.textContent!;
    expect(warning.startsWith('⚠ 토큰 검증 실패 — 저장은 완료됨: ')).toBe(true);
    expect(warning.length).toBe('⚠ 토큰 검증 실패 — 저장은 완료됨: '.length + 100);
    expect(dialog.querySelector('[data-current-token]')!.textContent).toContain(
      '현재 토큰: xoxb-****abcd',
    );
    expect(row(el, 'slack').textContent).toContain('연결됨');
  });
});

describe('MCP panel: remote access', () => {
  const fwd: ForwardedSession = {
    sessionId: 'b',
    host: 'host-b',
    username: 'dev',
    remotePort: 9801,
  };

  it('is hidden while the relay is off, error text included', async () => {
    const el = await render(props({ sessions: [session('a')] }));
    expect(el.querySelector('[data-remote-add]')).toBeNull();
    expect(el.querySelector('[role="switch"]')!.getAttribute('aria-checked')).toBe('false');
    expect(el.textContent).not.toContain('포트:');
  });

  it('offers only eligible sessions; a failed set-up shows the core text and logs it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onSetupRemoteAccess = vi.fn(async (id: string) => {
      throw `세션을 찾을 수 없습니다: ${id}`;
    });
    const el = await render(
      props({
        relayStatus: { running: true, port: 9800 },
        sessions: [session('a'), session('l', 'local'), session('b')],
        forwardedSessions: [fwd],
        sessionLabels: { a: 'my box' },
        onSetupRemoteAccess,
      }),
    );
    expect(el.textContent).toContain('포트: 9800');
    expect(el.querySelector('[data-forwarded-session="b"]')!.textContent).toContain(
      'dev@host-b포트 9801',
    );
    click(el.querySelector('[data-remote-add]'));
    const entries = [...el.querySelectorAll<HTMLElement>('[data-picker-session]')];
    expect(entries.map((e) => e.textContent)).toEqual(['my box']);
    click(entries[0]);
    await settle();
    expect(onSetupRemoteAccess).toHaveBeenCalledWith('a');
    expect(el.querySelector('[data-session-picker]')).toBeNull();
    expect(el.querySelector('[data-remote-error]')!.textContent).toBe(
      '포워딩 설정 실패: 세션을 찾을 수 없습니다: a',
    );
    expect(error).toHaveBeenCalledWith('포워딩 설정 실패:', '세션을 찾을 수 없습니다: a');
    error.mockRestore();
  });

  it('without an eligible session the add button is disabled; tear-down failure keeps the row', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail!: (e: unknown) => void;
    const onTeardownRemoteAccess = vi.fn(() => new Promise<void>((_, reject) => (fail = reject)));
    const el = await render(
      props({
        relayStatus: { running: true, port: 9800 },
        sessions: [session('l', 'local'), session('b')],
        forwardedSessions: [fwd],
        onTeardownRemoteAccess,
      }),
    );
    expect(el.querySelector<HTMLButtonElement>('[data-remote-add]')!.disabled).toBe(true);
    const x = el.querySelector<HTMLButtonElement>('[data-forwarded-session="b"] button')!;
    click(x);
    expect(x.disabled).toBe(true);
    fail(new Error('channel closed'));
    await settle();
    expect(x.disabled).toBe(false);
    expect(el.querySelector('[data-remote-error]')!.textContent).toBe(
      '포워딩 해제 실패: channel closed',
    );
    error.mockRestore();
  });
});

describe('MCP panel: external servers', () => {
  it('shows status, tool count, command line and error, and wires the buttons', async () => {
    const p = props({
      servers: [
        builtin('system', 'running'),
        {
          ...external('run', 'running', { command: 'node', args: ['a.js', '--x'] }),
          tools: [{ name: 't', inputSchema: {} }],
        },
        external('bad', { error: 'spawn failed' }),
        external('idle', 'registered'),
      ],
    });
    const el = await render(p);
    expect(el.textContent).toContain('외부 서버 (3)');
    const run = el.querySelector<HTMLElement>('[data-server-row="run"]')!;
    const bad = el.querySelector<HTMLElement>('[data-server-row="bad"]')!;
    const idle = el.querySelector<HTMLElement>('[data-server-row="idle"]')!;
    expect([run, bad, idle].map((r) => r.dataset.status)).toEqual(['running', 'error', 'idle']);
    expect(run.querySelector('[data-tool-count]')!.textContent).toBe('1 도구');
    expect(run.textContent).toContain('node a.js --x');
    expect(bad.textContent).toContain('spawn failed');
    expect(idle.querySelector('.font-mono')).toBeNull();
    click(run.querySelector('[title="중지"]'));
    click(idle.querySelector('[title="시작"]'));
    click(bad.querySelector('[title="삭제"]'));
    click(bad.querySelector('[title="편집"]'));
    expect(p.onStop).toHaveBeenCalledWith('run');
    expect(p.onStart).toHaveBeenCalledWith('idle');
    expect(p.onRemove).toHaveBeenCalledWith('bad');
    expect(p.onEdit).toHaveBeenCalledWith('bad');
  });
});
