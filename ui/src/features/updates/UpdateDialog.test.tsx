import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, mount } from '../../test/fakeCore';
import { UpdateDialog, type UpdateDialogProps } from './UpdateDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let view: ReturnType<typeof mount> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const escape = () =>
  act(() => {
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
  });

function render(patch: Partial<UpdateDialogProps>) {
  const p: UpdateDialogProps = {
    open: true,
    onClose: vi.fn(),
    version: '0.2.14',
    body: null,
    downloading: false,
    progress: 0,
    error: null,
    onInstall: vi.fn(),
    ...patch,
  };
  view = mount(<UpdateDialog {...p} />);
  return p;
}

const overlay = () => document.querySelector('[data-update-dialog]')!.parentElement!;

describe('update dialog', () => {
  it('offers the version with its notes as plain text; Escape, the overlay and "나중에" close it', () => {
    const p = render({ body: '<b>fixes</b>\n  - one' });
    expect(document.querySelector('[data-update-version]')!.textContent).toBe(
      'v0.2.14 버전이 준비되었습니다',
    );
    const notes = document.querySelector('[data-update-notes]')!;
    expect(notes.textContent).toBe('<b>fixes</b>\n  - one');
    expect(notes.querySelector('b')).toBeNull();
    escape();
    click(overlay());
    click(buttonByText(document, '나중에'));
    expect(p.onClose).toHaveBeenCalledTimes(3);
  });

  it('while downloading nothing closes it and the install button is disabled', () => {
    const p = render({ downloading: true, progress: 42 });
    expect(document.querySelector('[data-update-progress]')!.textContent).toBe('42%');
    expect(buttonByText(document, '나중에')).toBeNull();
    const install = buttonByText(document, '설치 중...')!;
    expect(install.disabled).toBe(true);
    escape();
    click(overlay());
    expect(p.onClose).not.toHaveBeenCalled();
  });
});
