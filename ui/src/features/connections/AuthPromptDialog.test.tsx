import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../ipc/bridge', async () => (await import('../../test/fakeCore')).bridgeModule);

import {
  answer,
  buttonByText,
  callsOf,
  click,
  emit,
  mount,
  resetCore,
  settle,
  typeInto,
} from '../../test/fakeCore';
import { AuthPromptDialog } from './AuthPromptDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const round = (id: string) => ({
  prompt_id: id,
  session_id: 's1',
  name: '2FA',
  instruction: 'Use your app',
  prompts: [
    { text: 'Verification code: ', echo: false },
    { text: 'Site: ', echo: true },
  ],
});

let view: ReturnType<typeof mount>;
beforeEach(async () => {
  resetCore();
  answer('answer_auth_prompt', null);
  view = mount(<AuthPromptDialog />);
  await settle();
});
afterEach(() => view.unmount());

const dialog = () => document.querySelector('[data-dialog="auth-prompt"]');
const inputs = () => [...document.querySelectorAll<HTMLInputElement>('[data-auth-answer]')];

describe('questions a server asks after the password', () => {
  it('shows each question as the server asks it and sends the answers in order', async () => {
    emit('session:auth_prompt', round('p1'));
    expect(dialog()?.textContent).toContain('2FA');
    expect(dialog()?.textContent).toContain('Use your app');
    expect(dialog()?.textContent).toContain('Verification code:');
    expect(inputs().map((i) => i.type)).toEqual(['password', 'text']);
    typeInto(inputs()[0], '123456');
    typeInto(inputs()[1], 'home');
    click(buttonByText(document, '확인'));
    await settle();
    expect(callsOf('answer_auth_prompt')).toEqual([
      { promptId: 'p1', answers: ['123456', 'home'] },
    ]);
    expect(dialog()).toBeNull();
  });

  it('cancel answers nothing, and a round the connection gave up closes by itself', async () => {
    emit('session:auth_prompt', round('p1'));
    click(buttonByText(document, '취소'));
    await settle();
    expect(callsOf('answer_auth_prompt')).toEqual([{ promptId: 'p1', answers: null }]);

    emit('session:auth_prompt', round('p2'));
    expect(dialog()).not.toBeNull();
    emit('session:auth_prompt_done', { prompt_id: 'p2', session_id: 's1' });
    expect(dialog()).toBeNull();
  });
});
