import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionInfo } from '../../api';
import type { DetectedPort, ForwardItem } from './forwards';
import { mount, type Mounted } from '../../test/dom';
import { PortForwardDialog } from './PortForwardDialog';
import { PortForwardingPanel, type PortForwardingPanelProps } from './PortForwardingPanel';
import { SessionInfoPanel } from './SessionInfoPanel';

const ssh = (id: string, p: Partial<SessionInfo> = {}): SessionInfo => ({
  id,
  kind: 'ssh',
  host: `${id}.host`,
  port: 22,
  username: 'u',
  status: 'Running',
  ...p,
});
const local = (id: string): SessionInfo => ({ ...ssh(id), kind: 'local', host: 'pc', port: 0 });
const forward = (
  id: string,
  sessionId: string,
  localPort: number,
  remotePort: number,
): ForwardItem => ({
  id,
  sessionId,
  localPort,
  remoteHost: '127.0.0.1',
  remotePort,
  status: 'active',
  suggestedUrl: `http://127.0.0.1:${localPort}`,
});
const detected = (sessionId: string, port: number, label: string | null): DetectedPort => ({
  sessionId,
  host: 'localhost',
  port,
  scheme: 'http',
  label,
  dismissed: false,
});

let m: Mounted;
beforeEach(() => {
  m = mount();
});
afterEach(() => m.unmount());

describe('port forwarding panel', () => {
  const props = (p: Partial<PortForwardingPanelProps>): PortForwardingPanelProps => ({
    forwards: [],
    detectedPorts: [],
    sessions: [],
    activeSessionId: null,
    sessionLabels: {},
    onCloseForward: vi.fn(),
    onOpenBrowser: vi.fn(),
    onForwardPort: vi.fn(),
    onNewForward: vi.fn(),
    ...p,
  });

  it('with no session: the plus button is disabled and no forward is listed', () => {
    m.render(<PortForwardingPanel {...props({})} />);
    expect(m.button('포트 포워드').disabled).toBe(true);
    expect(m.host.textContent).toContain('활성 포워드 (0)');
    expect(m.host.textContent).toContain('활성 포워드 없음');
  });

  it('lists a forward under its session, and its buttons hand on url and id', () => {
    const p = props({
      sessions: [ssh('s1')],
      activeSessionId: 's1',
      forwards: [
        forward('f1', 's1', 5174, 5173),
        { ...forward('f2', 's1', 1, 2), status: 'error' },
      ],
      onSaveToProfile: vi.fn(),
    });
    m.render(<PortForwardingPanel {...p} />);
    expect(m.host.textContent).toContain('활성 포워드 (1)');
    const group = m.$('[data-forward-group="s1"]');
    expect(group.textContent).toContain('u@s1.host');
    expect(m.$('[data-forward="f1"]').textContent).toContain(':5174 → :5173');
    expect(m.host.querySelector('[data-forward="f2"]')).toBeNull();
    m.click(m.button('브라우저 열기'));
    m.click(m.button('닫기'));
    m.click(m.button('프로필에 포워딩 규칙 저장'));
    expect(p.onOpenBrowser).toHaveBeenCalledWith('http://127.0.0.1:5174');
    expect(p.onCloseForward).toHaveBeenCalledWith('f1');
    expect(p.onSaveToProfile).toHaveBeenCalledWith('s1', [p.forwards[0]]);
  });

  it('detected ports read label or scheme; a local session’s port has no forward button', () => {
    const p = props({
      sessions: [ssh('s1'), local('l1')],
      detectedPorts: [
        detected('s1', 3000, 'Next.js'),
        detected('s1', 8000, null),
        detected('l1', 5173, 'Vite'),
      ],
    });
    m.render(<PortForwardingPanel {...p} />);
    expect(m.$('[data-detected-port="3000"]').textContent).toBe('3000 (Next.js)');
    expect(m.$('[data-detected-port="8000"]').textContent).toBe('8000 (http)');
    expect(m.$('[data-detected-port="5173"]').querySelector('button')).toBeNull();
    m.click(m.$('[data-detected-port="8000"] button'));
    expect(p.onForwardPort).toHaveBeenCalledWith(8000, 's1');
  });
});

describe('port forward dialog', () => {
  it('only SSH sessions are offered; the active one is chosen; values survive a reopening', async () => {
    const onSubmit = vi.fn().mockResolvedValue(null);
    const sessions = [local('l1'), ssh('s1'), ssh('s2', { host: 'h', port: 2222 })];
    const render = (open: boolean, active: string) =>
      m.render(
        <PortForwardDialog
          open={open}
          onClose={() => {}}
          sessions={sessions}
          activeSessionId={active}
          sessionLabels={{ s2: 'Dev' }}
          onSubmit={onSubmit}
        />,
      );
    render(true, 's2');
    const options = [...m.host.querySelectorAll('select option')].map((o) => o.textContent);
    expect(options.slice(0, 3)).toEqual([
      '세션을 선택하세요',
      'u@s1.host:22',
      'Dev (u@h:2222) (활성)',
    ]);
    expect(m.$<HTMLSelectElement>('select').value).toBe('s2');
    m.type('input[placeholder="8080"]', '9000');
    m.type('select[aria-label="Policy"]', 'random');
    render(false, 'l1');
    // Reopened with a local active session: the first SSH session, the other fields as left.
    render(true, 'l1');
    expect(m.$<HTMLSelectElement>('select').value).toBe('s1');
    expect(m.$<HTMLInputElement>('input[placeholder="8080"]').value).toBe('9000');
    m.click(m.button('Forward'));
    await m.flush();
    expect(onSubmit).toHaveBeenCalledWith('s1', 9000, '127.0.0.1', 80, 'random');
  });

  it("checks its fields in the page's language, and stays open with them when the forward fails", async () => {
    const onSubmit = vi.fn().mockResolvedValue('포트 포워딩 실패: Address already in use');
    const onClose = vi.fn();
    m.render(
      <PortForwardDialog
        open
        onClose={onClose}
        sessions={[ssh('s1')]}
        activeSessionId="s1"
        sessionLabels={{}}
        onSubmit={onSubmit}
      />,
    );
    const errors = () =>
      Object.fromEntries(
        [...m.host.querySelectorAll('[data-field-error]')].map((e) => [
          e.getAttribute('data-field-error'),
          e.textContent,
        ]),
      );
    m.type('input[placeholder="8080"]', '70000');
    m.type('input[placeholder="127.0.0.1"]', ' ');
    m.type('input[placeholder="80"]', '0');
    m.click(m.button('Forward'));
    await m.flush();
    expect(onSubmit).not.toHaveBeenCalled();
    expect(errors()).toEqual({
      localPort: '포트는 1에서 65535 사이의 숫자여야 합니다',
      remoteHost: '호스트를 입력하세요',
      remotePort: '포트는 1에서 65535 사이의 숫자여야 합니다',
    });
    // The messages follow the fields as they are mended.
    m.type('input[placeholder="8080"]', 'abc');
    m.type('input[placeholder="127.0.0.1"]', 'db');
    m.type('input[placeholder="80"]', '5432');
    expect(errors()).toEqual({ localPort: '포트는 1에서 65535 사이의 숫자여야 합니다' });
    m.type('input[placeholder="8080"]', ' 6543 ');
    m.click(m.button('Forward'));
    await m.flush();
    expect(onSubmit).toHaveBeenCalledWith('s1', 6543, 'db', 5432, 'fallback_next');
    expect(onClose).not.toHaveBeenCalled();
    expect(m.$('[data-form-error]').textContent).toBe('포트 포워딩 실패: Address already in use');
    expect(m.$<HTMLInputElement>('input[placeholder="8080"]').value).toBe(' 6543 ');
  });

  it('without sessions "Forward" is disabled', () => {
    m.render(
      <PortForwardDialog
        open
        onClose={() => {}}
        sessions={[]}
        activeSessionId={null}
        sessionLabels={{}}
        onSubmit={vi.fn()}
      />,
    );
    expect(m.button('Forward').disabled).toBe(true);
  });
});

describe('session information panel', () => {
  const render = (session: SessionInfo | null, collapsed = false) =>
    m.render(
      <SessionInfoPanel
        session={session}
        forwardCount={3}
        mcpForwardCount={1}
        mcpRelayActive={false}
        collapsed={collapsed}
        onToggleCollapse={() => {}}
      />,
    );
  const row = (label: string) => m.$(`[data-info-row="${label}"]`);

  it.each<[string, SessionInfo['status'], boolean, string]>([
    ['running', 'Running', true, '연결됨'],
    ['reconnecting', 'Reconnecting (2/5)', false, 'Reconnecting (2/5)'],
    ['failed in the core', { Failed: 'refused' }, false, '오류'],
  ])('state row: %s', (_, status, active, text) => {
    render(ssh('s', { status }));
    expect(row('상태').querySelector('[data-active]')?.getAttribute('data-active')).toBe(
      String(active),
    );
    expect(row('상태').textContent).toContain(text);
  });

  it('shows a local session as its computer with port 0 and the resource counts', () => {
    render(local('l'));
    expect(row('호스트').textContent).toContain('pc:0');
    expect(row('포트 포워드').textContent).toContain('3개 활성');
    expect(row('MCP 포워드').textContent).toContain('1개 활성');
    expect(row('MCP 릴레이').textContent).toContain('비활성');
  });

  it('collapsed shows only the header; without a session the hint', () => {
    render(ssh('s'), true);
    expect(m.$('button').getAttribute('aria-expanded')).toBe('false');
    expect(m.host.querySelector('[data-info-row]')).toBeNull();
    render(null);
    expect(m.host.textContent).toContain('세션을 선택하세요');
  });
});
