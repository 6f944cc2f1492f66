import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GatewayProfile } from '../../api';
import { mount, type Mounted } from '../../test/dom';

const invoke = vi.fn();
vi.mock('../../ipc/bridge', () => ({
  invoke: (...a: unknown[]) => invoke(...a),
  listen: () => Promise.resolve(() => {}),
}));

import { GatewaySettings } from './GatewaySettings';

let stored: GatewayProfile[];
let m: Mounted;
const calls = (cmd: string) => invoke.mock.calls.filter(([c]) => c === cmd).map(([, a]) => a);

beforeEach(() => {
  stored = [
    {
      id: 'g1',
      name: 'Bastion',
      host: 'b.example',
      port: 2200,
      username: 'ops',
      auth_type: 'password',
      connection_type: 'proxy_jump',
      credential_stored: true,
      created_at: 1234,
    },
  ];
  invoke.mockReset();
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'list_gateways') return stored;
    if (cmd === 'get_gateway_credential') return 'old-secret';
    if (cmd === 'save_gateway') {
      const g = args.gateway as GatewayProfile;
      stored = [...stored.filter((x) => x.id !== g.id), g];
    }
    if (cmd === 'delete_gateway') stored = stored.filter((x) => x.id !== args.gatewayId);
    return null;
  });
  m = mount();
});
afterEach(() => m.unmount());

describe('gateway settings', () => {
  it('lists gateways with address and badge', async () => {
    m.render(<GatewaySettings />);
    await m.flush();
    const row = m.$('[data-gateway-row="g1"]');
    expect(row.textContent).toContain('ops@b.example:2200');
    expect(row.textContent).toContain('ProxyJump');
  });

  it('a new gateway without a secret: host as name, a port past 65535 refused, no number the type default', async () => {
    m.render(<GatewaySettings />);
    await m.flush();
    m.click(m.button('+ 게이트웨이 추가'));
    expect(m.button('저장').disabled).toBe(true);
    m.type('input[placeholder="호스트 (필수)"]', '  gw.example ');
    m.type('input[placeholder="포트"]', '70000');
    expect(m.$('[data-field-error="port"]').textContent).toBe(
      '포트는 1에서 65535 사이의 숫자여야 합니다',
    );
    expect(m.button('저장').disabled).toBe(true);
    m.type('input[placeholder="포트"]', 'abc');
    m.click(m.button('저장'));
    await m.flush();
    const [{ gateway }] = calls('save_gateway') as { gateway: GatewayProfile }[];
    expect(gateway).toMatchObject({
      name: 'gw.example',
      host: 'gw.example',
      port: 8022,
      connection_type: 'tcp_proxy',
      credential_stored: false,
    });
    expect(gateway.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(gateway.created_at).toBeGreaterThan(1_600_000_000);
    expect(calls('store_gateway_credential')).toEqual([]);
    // Back to the list, which was loaded again.
    expect(m.host.querySelector('[data-gateway-form]')).toBeNull();
    expect(m.host.querySelectorAll('[data-gateway-row]')).toHaveLength(2);
  });

  it('editing reads the stored secret and keeps the id and creation time', async () => {
    m.render(<GatewaySettings />);
    await m.flush();
    m.click(m.button('편집'));
    await m.flush();
    expect(calls('get_gateway_credential')).toEqual([{ gatewayId: 'g1', kind: 'password' }]);
    expect(m.$<HTMLInputElement>('input[placeholder="비밀번호"]').value).toBe('old-secret');
    expect(m.$<HTMLInputElement>('input[placeholder="포트"]').value).toBe('2200');
    m.type('input[placeholder="비밀번호"]', 'new-secret');
    m.click(m.button('저장'));
    await m.flush();
    expect(calls('save_gateway')).toEqual([
      {
        gateway: {
          id: 'g1',
          name: 'Bastion',
          host: 'b.example',
          port: 2200,
          username: 'ops',
          auth_type: 'password',
          connection_type: 'proxy_jump',
          credential_stored: true,
          created_at: 1234,
        },
      },
    ]);
    expect(calls('store_gateway_credential')).toEqual([
      { gatewayId: 'g1', kind: 'password', secret: 'new-secret' },
    ]);
  });

  it.each([
    ['save_gateway', '게이트웨이 저장 실패: No space left on device'],
    ['store_gateway_credential', '비밀번호 저장 실패: No space left on device'],
  ])('a refused %s is said and keeps the form open with its content', async (refused, said) => {
    m.render(<GatewaySettings />);
    await m.flush();
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === refused) throw 'No space left on device';
      return cmd === 'list_gateways' ? stored : null;
    });
    m.click(m.button('+ 게이트웨이 추가'));
    m.type('input[placeholder="호스트 (필수)"]', 'h');
    m.type('input[placeholder="포트"]', '2222');
    m.type('input[placeholder="비밀번호"]', 'typed-secret');
    m.click(m.button('저장'));
    await m.flush();
    expect(calls(refused)).toHaveLength(1);
    expect(m.$('[data-form-error]').textContent).toBe(said);
    // A secret the keyring refused is not claimed by the record.
    if (refused === 'store_gateway_credential')
      expect(calls('save_gateway')).toEqual([
        { gateway: expect.objectContaining({ credential_stored: false }) },
      ]);
    expect(m.$<HTMLInputElement>('input[placeholder="포트"]').value).toBe('2222');
    expect(m.$<HTMLInputElement>('input[placeholder="비밀번호"]').value).toBe('typed-secret');
  });
});
