import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import { answer, callsOf, mount, resetCore, settle } from '../../test/fakeCore';
import { AboutDialog } from './AboutDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let view: ReturnType<typeof mount> | null = null;
beforeEach(() => resetCore());
afterEach(() => {
  view?.unmount();
  view = null;
});

const version = () => document.querySelector('[data-about-version]')?.textContent;

describe('about dialog', () => {
  it('shows "..." until the version arrives and keeps it for later openings, also when a later read fails', async () => {
    let release!: (v: unknown) => void;
    answer('get_app_info', () => new Promise((r) => (release = r)));
    const onClose = vi.fn();
    view = mount(<AboutDialog open onClose={onClose} />);
    expect(version()).toBe('...');
    release({ version: '0.2.13' });
    await settle();
    expect(version()).toBe('0.2.13');
    view.rerender(<AboutDialog open={false} onClose={onClose} />);
    expect(version()).toBeUndefined();
    answer('get_app_info', () => {
      throw 'gone';
    });
    view.rerender(<AboutDialog open onClose={onClose} />);
    expect(version()).toBe('0.2.13');
    await settle();
    expect(version()).toBe('0.2.13');
    expect(callsOf('get_app_info')).toHaveLength(2);
    expect(document.querySelector('img')!.getAttribute('alt')).toBe('Nuvrel');
  });
});
