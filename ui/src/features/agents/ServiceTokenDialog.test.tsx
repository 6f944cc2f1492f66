import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type Mounted } from '../../test/dom';

const invoke = vi.fn();
vi.mock('../../ipc/bridge', () => ({
  invoke: (...a: unknown[]) => invoke(...a),
  listen: () => Promise.resolve(() => {}),
}));

import { ServiceTokenDialog } from './ServiceTokenDialog';

let m: Mounted;
const onChanged = vi.fn();

beforeEach(() => {
  invoke.mockReset();
  onChanged.mockReset();
  m = mount();
});
afterEach(() => m.unmount());

/** The dialog for GitHub over a store that refuses `refused` with "No space left on device". */
async function openRefusing(refused: string) {
  invoke.mockImplementation(async (cmd: string) => {
    if (cmd === refused) throw 'No space left on device';
    if (cmd === 'load_service_token') return { exists: true, token_masked: 'ghp_…1234' };
    if (cmd === 'verify_service_token') return { valid: true };
    return null;
  });
  m.render(<ServiceTokenDialog open serviceId="github" onClose={() => {}} onChanged={onChanged} />);
  await m.flush();
}

describe('service token dialog', () => {
  it.each([
    ['save_service_token', '저장', '토큰 저장 실패: No space left on device'],
    ['delete_service_token', '삭제', '토큰 삭제 실패: No space left on device'],
  ])('a refused %s is said, and what was typed and stored stays', async (refused, button, said) => {
    await openRefusing(refused);
    m.type('input[name="token"]', 'ghp_typed');
    m.click(m.button(button));
    await m.flush();
    expect(m.$('[data-form-error]').textContent).toBe(said);
    // No line may say the token was saved or checked.
    expect(m.host.querySelector('[data-token-check]')).toBeNull();
    expect(m.$<HTMLInputElement>('input[name="token"]').value).toBe('ghp_typed');
    expect(m.$('[data-current-token]').textContent).toContain('ghp_…1234');
    expect(onChanged).not.toHaveBeenCalled();
  });
});
