import { act as reactAct } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import { answer, callsOf, emit, mount, resetCore, settle } from '../../test/fakeCore';
import { useAgentApprovals, type AgentApprovalsState } from './useAgentApprovals';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let unmount: () => void;
// The hook's latest value, read by the tests.
function probe() {
  const held = {} as { state: AgentApprovalsState };
  function Probe() {
    held.state = useAgentApprovals();
    return null;
  }
  return { held, Probe };
}
const { held, Probe } = probe();

const request = (id: string, extra: Record<string, unknown> = {}) => ({
  request_id: id,
  session_id: 's1',
  capability: 'tool.call:echo',
  params: { message: 'hi' },
  ...extra,
});

beforeEach(async () => {
  resetCore();
  answer('respond_approval', null);
  ({ unmount } = mount(<Probe />));
  await settle();
});
afterEach(() => unmount());

const ids = () => held.state.pendingApprovals.map((p) => p.requestId);

describe('waiting agent requests', () => {
  it('adds requests in order unless auto-approved, without de-duplication', () => {
    emit('agent:approval_required', request('a'));
    emit('agent:approval_required', request('b', { auto_approved: true }));
    emit('agent:approval_required', request('c', { auto_approved: false }));
    emit('agent:approval_required', request('a'));
    expect(ids()).toEqual(['a', 'c', 'a']);
    expect(held.state.pendingApprovals[0]).toEqual({
      requestId: 'a',
      sessionId: 's1',
      capability: 'tool.call:echo',
      params: { message: 'hi' },
      autoApproved: false,
    });
  });

  it.each(['agent:completed', 'agent:denied', 'agent:failed'])(
    '"%s" removes every card of its id and ignores unknown ids',
    (event) => {
      emit('agent:approval_required', request('a'));
      emit('agent:approval_required', request('b'));
      emit('agent:approval_required', request('a'));
      emit(event, { request_id: 'zzz' });
      expect(ids()).toEqual(['a', 'b', 'a']);
      emit(event, { request_id: 'a' });
      expect(ids()).toEqual(['b']);
    },
  );

  it('a failure of a request no card asked about is shown until calls go on', () => {
    const why = '감사 로그를 쓸 수 없어 에이전트 요청을 거부했습니다: No space left on device';
    emit('agent:approval_required', request('a'));
    emit('agent:failed', { request_id: 'a', error: '승인 대기 타임아웃 (300초)' });
    expect(held.state.refusal).toBeNull();
    emit('agent:failed', { request_id: 'x', error: why });
    expect(held.state.refusal).toBe(why);
    emit('agent:approval_required', request('b'));
    expect(held.state.refusal).toBeNull();
    emit('agent:failed', { request_id: 'y', error: why });
    emit('agent:completed', { request_id: 'b' });
    expect(held.state.refusal).toBeNull();
    emit('agent:failed', { request_id: 'z', error: why });
    reactAct(() => held.state.dismissRefusal());
    expect(held.state.refusal).toBeNull();
  });

  it.each([
    ['allow_once', (s: AgentApprovalsState) => s.approve('a', 'allow_once'), '승인 응답 실패:'],
    [
      'allow_session',
      (s: AgentApprovalsState) => s.approve('a', 'allow_session'),
      '승인 응답 실패:',
    ],
    ['deny', (s: AgentApprovalsState) => s.deny('a'), '거부 응답 실패:'],
  ] as const)(
    'answering %s sends it and removes the card at once, also when the core refuses',
    async (decision, act, failure) => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      answer('respond_approval', () => {
        throw '요청을 찾을 수 없습니다: a';
      });
      emit('agent:approval_required', request('a'));
      emit('agent:approval_required', request('b'));
      reactAct(() => act(held.state));
      expect(ids()).toEqual(['b']);
      expect(callsOf('respond_approval')).toEqual([{ requestId: 'a', decision }]);
      await settle();
      expect(error).toHaveBeenCalledWith(failure, '요청을 찾을 수 없습니다: a');
      expect(ids()).toEqual(['b']);
      error.mockRestore();
    },
  );
});
