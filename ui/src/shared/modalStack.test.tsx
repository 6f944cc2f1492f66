import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { mount, type Mounted } from '../test/dom';
import { useModal, useModalStack, type ModalStack } from './modalStack';
import { ModalStackProvider } from './ModalStackProvider';

const closed: string[] = [];
function Dialog({ name, closable = true }: { name: string; closable?: boolean }) {
  useModal(true, closable ? () => closed.push(name) : null);
  return null;
}
function Stack({ onStack }: { onStack: (s: ModalStack | null) => void }) {
  onStack(useModalStack());
  return null;
}
const escape = () =>
  act(() => {
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  });

let m: Mounted;
afterEach(() => {
  m.unmount();
  closed.length = 0;
});

describe('the dialogs open on the page', () => {
  it('Escape closes the one on top; one that may not close keeps those below it', () => {
    let stack: ModalStack | null = null;
    m = mount();
    const render = (names: [string, boolean][]) =>
      m.render(
        <ModalStackProvider>
          <Stack onStack={(s) => (stack = s)} />
          {names.map(([name, closable]) => (
            <Dialog key={name} name={name} closable={closable} />
          ))}
        </ModalStackProvider>,
      );
    render([
      ['connect', true],
      ['update', false],
    ]);
    expect(stack!.anyOpen).toBe(true);
    escape();
    expect(closed).toEqual([]);
    render([
      ['connect', true],
      ['profiles', true],
    ]);
    escape();
    expect(closed).toEqual(['profiles']);
    render([['connect', true]]);
    escape();
    expect(closed).toEqual(['profiles', 'connect']);
    render([]);
    expect(stack!.anyOpen).toBe(false);
  });
});

describe('the keyboard after the last dialog closes', () => {
  function Field({ name }: { name: string }) {
    useModal(true, null);
    return <input data-field={name} autoFocus />;
  }
  const page = (fields: string[]) => (
    <ModalStackProvider>
      <div className="xterm">
        <textarea data-terminal="" />
      </div>
      <input data-elsewhere="" />
      {fields.map((f) => (
        <Field key={f} name={f} />
      ))}
    </ModalStackProvider>
  );

  it('goes back to the terminal that had it, through dialogs opened from dialogs', () => {
    m = mount();
    m.render(page([]));
    m.$<HTMLTextAreaElement>('[data-terminal]').focus();
    m.render(page(['palette-command']));
    m.render(page(['palette-command', 'profiles']));
    expect(document.activeElement).toBe(m.$('[data-field="profiles"]'));
    m.render(page(['connect']));
    expect(document.activeElement).toBe(m.$('[data-field="connect"]'));
    m.render(page([]));
    expect(document.activeElement).toBe(m.$('[data-terminal]'));
  });

  it('stays where the user put it meanwhile', () => {
    m = mount();
    m.render(page([]));
    m.$<HTMLTextAreaElement>('[data-terminal]').focus();
    m.render(page(['connect']));
    m.$<HTMLInputElement>('[data-elsewhere]').focus();
    m.render(page([]));
    expect(document.activeElement).toBe(m.$('[data-elsewhere]'));
  });
});

describe('the keyboard inside the dialog on top', () => {
  function Modal({ fields }: { fields: string[] }) {
    useModal(true, null);
    return (
      <div role="dialog" aria-modal="true">
        <button type="button" data-stop="close">
          x
        </button>
        {fields.map((f) => (
          <input key={f} data-stop={f} />
        ))}
        <button type="button" data-stop="ok" disabled>
          ok
        </button>
        <button type="button" data-stop="cancel">
          cancel
        </button>
      </div>
    );
  }
  const tab = (shiftKey = false) => {
    let taken = false;
    act(() => {
      const e = new KeyboardEvent('keydown', {
        key: 'Tab',
        shiftKey,
        bubbles: true,
        cancelable: true,
      });
      (document.activeElement ?? document.body).dispatchEvent(e);
      taken = e.defaultPrevented;
    });
    return taken;
  };
  const focused = () => (document.activeElement as HTMLElement).dataset.stop;

  it('takes it at its first field, goes round at both ends and gives it back on closing', () => {
    m = mount();
    const render = (open: boolean) =>
      m.render(
        <ModalStackProvider>
          <button type="button" data-opener="">
            open
          </button>
          {open && <Modal fields={['name', 'host']} />}
        </ModalStackProvider>,
      );
    render(false);
    m.$<HTMLButtonElement>('[data-opener]').focus();
    render(true);
    expect(focused()).toBe('name');
    // Between the ends the browser moves it; at an end it goes round (the disabled one skipped).
    expect(tab()).toBe(false);
    m.$<HTMLButtonElement>('[data-stop="cancel"]').focus();
    expect(tab()).toBe(true);
    expect(focused()).toBe('close');
    expect(tab(true)).toBe(true);
    expect(focused()).toBe('cancel');
    // Put behind the dialog somehow, Tab brings it back in.
    m.$<HTMLButtonElement>('[data-opener]').focus();
    expect(tab()).toBe(true);
    expect(focused()).toBe('close');
    render(false);
    expect(document.activeElement).toBe(m.$('[data-opener]'));
  });
});
