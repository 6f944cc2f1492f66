import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { McpServerConfig } from '../../api';
import { buttonByText, click, mount, settle, typeInto } from '../../test/fakeCore';
import { McpServerDialog } from './McpServerDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let view: ReturnType<typeof mount> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const edited: McpServerConfig = {
  id: 'srv-1',
  name: 'Everything',
  transport: { type: 'stdio' },
  command: 'node',
  args: ['index.js', 'stdio'],
  env: { A: '1' },
  autoStart: true,
};

const field = (name: string) =>
  document.querySelector<HTMLInputElement>(`[data-mcp-server-dialog] input[name="${name}"]`)!;

describe('MCP server dialog', () => {
  it('fills from the edited server, and empty when opened for add right after', () => {
    const handlers = { onClose: vi.fn(), onSubmit: vi.fn() };
    const draw = (open: boolean, editConfig: McpServerConfig | null) =>
      view!.rerender(<McpServerDialog open={open} editConfig={editConfig} {...handlers} />);
    view = mount(<McpServerDialog open editConfig={edited} {...handlers} />);
    expect(document.querySelector('h2')!.textContent).toBe('MCP 서버 편집');
    expect([field('name').value, field('command').value, field('args').value]).toEqual([
      'Everything',
      'node',
      'index.js stdio',
    ]);
    expect(document.activeElement).toBe(field('name'));
    typeInto(field('name'), 'typed but closed');
    draw(false, null);
    draw(true, null);
    expect(document.querySelector('h2')!.textContent).toBe('MCP 서버 추가');
    expect([field('name').value, field('command').value, field('args').value]).toEqual([
      '',
      '',
      '',
    ]);
    expect(document.querySelector('[data-mcp-server-dialog]')!.textContent).toContain(
      '환경변수 없음',
    );
  });

  it('submits once with the built configuration and closes; blanks keep it disabled', async () => {
    const calls: string[] = [];
    const onSubmit = vi.fn(async (_config: McpServerConfig) => {
      calls.push('submit');
    });
    const onClose = vi.fn(() => calls.push('close'));
    view = mount(<McpServerDialog open editConfig={null} onSubmit={onSubmit} onClose={onClose} />);
    const submit = document.querySelector<HTMLButtonElement>('[data-mcp-submit]')!;
    typeInto(field('name'), '  ');
    typeInto(field('command'), 'npx');
    expect(submit.disabled).toBe(true);
    typeInto(field('name'), ' Everything ');
    typeInto(field('args'), ' -y   pkg ');
    click(document.querySelector('[data-env-add]'));
    const [key, value] = [
      document.querySelector<HTMLInputElement>('input[name="env-key"]')!,
      document.querySelector<HTMLInputElement>('input[name="env-value"]')!,
    ];
    typeInto(key, ' TOKEN ');
    typeInto(value, ' v ');
    act(() => document.querySelector<HTMLElement>('[role="switch"]')!.click());
    click(submit);
    await settle();
    expect(calls).toEqual(['submit', 'close']);
    expect(onSubmit.mock.calls[0][0]).toMatchObject({
      name: 'Everything',
      transport: { type: 'stdio' },
      command: 'npx',
      args: ['-y', 'pkg'],
      env: { TOKEN: ' v ' },
      autoStart: true,
    });
    expect('sessionId' in onSubmit.mock.calls[0][0]).toBe(false);
    click(buttonByText(document, '취소'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('a save that fails says why and keeps the dialog open with what was typed', async () => {
    const onSubmit = vi.fn(async () => {
      throw 'MCP 서버 설정 저장 실패: No space left on device';
    });
    const onClose = vi.fn();
    view = mount(<McpServerDialog open editConfig={null} onSubmit={onSubmit} onClose={onClose} />);
    typeInto(field('name'), 'Everything');
    typeInto(field('command'), 'npx');
    click(document.querySelector('[data-mcp-submit]'));
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(document.querySelector('[data-form-error]')!.textContent).toBe(
      'MCP 서버 저장 실패: MCP 서버 설정 저장 실패: No space left on device',
    );
    expect(field('name').value).toBe('Everything');
  });
});
