import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PendingApproval } from './useAgentApprovals';
import { buttonByText, click, mount } from '../../test/fakeCore';
import { AgentBridgePanel, type AgentBridgePanelProps } from './AgentBridgePanel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let view: ReturnType<typeof mount> | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const pending = (id: string, params: unknown = { message: 'hi' }): PendingApproval => ({
  requestId: id,
  sessionId: 's',
  capability: `tool.call:${id}`,
  params,
  autoApproved: false,
});

function render(patch: Partial<AgentBridgePanelProps>) {
  const p: AgentBridgePanelProps = {
    pendingRequests: [],
    history: [],
    onApprove: vi.fn(),
    onDeny: vi.fn(),
    collapsed: false,
    onToggleCollapse: vi.fn(),
    ...patch,
  };
  view = mount(<AgentBridgePanel {...p} />);
  return { p, el: view.el };
}

describe('agent bridge panel', () => {
  it('each card answers with its own decision', () => {
    const { p, el } = render({
      pendingRequests: [pending('a', null), { ...pending('b'), server: 'Everything' }],
    });
    const cards = el.querySelectorAll<HTMLElement>('[data-approval-card]');
    expect(cards[0].querySelector('[data-approval-params]')!.textContent).toBe('null');
    expect(cards[0].querySelector('[data-approval-size]')!.textContent).toBe('4바이트');
    expect(cards[1].textContent).toContain('tool.call:b');
    // The card names the server that runs the call, when the call is a relay's.
    expect(cards[0].querySelector('[data-approval-server]')).toBeNull();
    expect(cards[1].querySelector('[data-approval-server]')!.textContent).toBe(
      '실행 서버: Everything',
    );
    click(buttonByText(cards[0], '허용'));
    click(buttonByText(cards[1], '세션 허용'));
    click(buttonByText(cards[1], '거부'));
    expect(p.onApprove).toHaveBeenNthCalledWith(1, 'a', 'allow_once');
    expect(p.onApprove).toHaveBeenNthCalledWith(2, 'b', 'allow_session');
    expect(p.onDeny).toHaveBeenCalledWith('b');
    expect(el.querySelector('[data-pending-badge]')!.textContent).toBe('2');
  });

  it('collapsed shows only the header with its badge; no badge without requests', () => {
    const { el } = render({ pendingRequests: [pending('a')], collapsed: true });
    expect(el.querySelector('[aria-expanded]')!.getAttribute('aria-expanded')).toBe('false');
    expect(el.querySelector('[data-approval-card]')).toBeNull();
    expect(el.querySelector('[data-pending-badge]')!.textContent).toBe('1');
    view!.rerender(
      <AgentBridgePanel
        pendingRequests={[]}
        history={[]}
        onApprove={vi.fn()}
        onDeny={vi.fn()}
        collapsed
        onToggleCollapse={vi.fn()}
      />,
    );
    expect(el.querySelector('[data-pending-badge]')).toBeNull();
  });

  it('lists the tools only when there are some, collapsed at first', () => {
    const { el } = render({ tools: [] });
    expect(el.textContent).not.toContain('활성 도구');
    view!.unmount();
    const tools = [
      { serverId: 's1', serverName: 'everything', tool: { name: 'echo', inputSchema: {} } },
      {
        serverId: 's1',
        serverName: 'everything',
        tool: { name: 'add', description: 'Adds', inputSchema: {} },
      },
    ];
    const { el: el2 } = render({ tools });
    expect(el2.querySelector('[data-tool-chip]')).toBeNull();
    click(buttonByText(el2, '활성 도구 (2)'));
    const chips = [...el2.querySelectorAll<HTMLElement>('[data-tool-chip]')];
    expect(chips.map((c) => [c.textContent, c.title])).toEqual([
      ['echo(everything)', 'echo'],
      ['add(everything)', 'Adds'],
    ]);
  });
});
