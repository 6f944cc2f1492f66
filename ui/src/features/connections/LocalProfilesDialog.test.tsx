import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LocalProfile } from '../../api';
import { mount, type Mounted } from '../../test/dom';

const invoke = vi.fn();
vi.mock('../../ipc/bridge', () => ({
  invoke: (...a: unknown[]) => invoke(...a),
  listen: () => Promise.resolve(() => {}),
}));

import { LocalProfilesDialog } from './LocalProfilesDialog';

let stored: LocalProfile[];
let m: Mounted;
const onChanged = vi.fn();
const saved = () =>
  invoke.mock.calls.filter(([c]) => c === 'save_local_profile').map(([, a]) => a.profile);

beforeEach(() => {
  stored = [
    {
      id: 'l1',
      name: 'Work',
      shell_path: '/bin/zsh',
      working_directory: '/srv',
      env_overrides: { A: '1' },
      last_connected: 99,
    },
  ];
  invoke.mockReset();
  onChanged.mockReset();
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'list_local_profiles') return stored;
    if (cmd === 'save_local_profile') {
      const p = args.profile as LocalProfile;
      stored = [...stored.filter((x) => x.id !== p.id), p];
    }
    return null;
  });
  m = mount();
  m.render(<LocalProfilesDialog open onClose={() => {}} onChanged={onChanged} />);
});
afterEach(() => m.unmount());

describe('local profiles dialog', () => {
  it('a new profile with empty paths saves without them and reads as default shell and home', async () => {
    await m.flush();
    m.click(m.button('새 프로필'));
    m.type('input[aria-label="프로필 이름"]', '   ');
    expect(m.button('저장').disabled).toBe(true);
    m.type('input[aria-label="프로필 이름"]', 'Build');
    m.click(m.button('저장'));
    await m.flush();
    const [p] = saved();
    expect(p).toEqual({
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      name: 'Build',
      env_overrides: {},
    });
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(m.host.querySelector('[data-local-draft]')).toBeNull();
    expect(m.$(`[data-local-profile-row="${p.id}"]`).textContent).toContain(
      '기본 셸 · 홈 디렉토리',
    );
  });

  it('editing and clearing the shell path drops it and keeps id, environment and time', async () => {
    await m.flush();
    expect(m.$('[data-local-profile-row="l1"]').textContent).toContain('/bin/zsh · /srv');
    m.click(m.button('편집'));
    expect(m.host.textContent).toContain('프로필 편집');
    m.type('input[aria-label="셸 경로"]', '');
    m.click(m.button('저장'));
    await m.flush();
    expect(saved()).toEqual([
      {
        id: 'l1',
        name: 'Work',
        working_directory: '/srv',
        env_overrides: { A: '1' },
        last_connected: 99,
      },
    ]);
  });

  it('a failed save says why and keeps the draft open', async () => {
    await m.flush();
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'save_local_profile') throw 'disk full';
      return cmd === 'list_local_profiles' ? stored : null;
    });
    m.click(m.button('새 프로필'));
    m.type('input[aria-label="프로필 이름"]', 'X');
    m.click(m.button('저장'));
    await m.flush();
    expect(m.$('[data-form-error]').textContent).toBe('프로필 저장 실패: disk full');
    expect(m.$<HTMLInputElement>('input[aria-label="프로필 이름"]').value).toBe('X');
    expect(onChanged).not.toHaveBeenCalled();
  });
});
