import { useEffect, useState } from 'react';
import * as api from '../../api';
import type { AuthPromptEvent } from '../../api';
import { errorMessage } from '../../lib/sessions';
import { FailureLine } from '../../shared/FieldError';
import { inputClass, overlayClass, overlayStyle } from '../../shared/dialogStyles';
import { useModal } from '../../shared/modalStack';

const label = 'flex flex-col gap-1 text-xs text-(--text-secondary)';

/**
 * The questions a server asks after the password (a one-time code), one round at a time, as
 * the connection waits for them. The answers go to the server only: nothing here keeps them.
 */
export function AuthPromptDialog() {
  const [rounds, setRounds] = useState<AuthPromptEvent[]>([]);

  useEffect(() => {
    const subs = [
      api.onAuthPrompt((e) => setRounds((list) => [...list, e])),
      // Over however it ended: answered here, or given up by the connection.
      api.onAuthPromptDone((e) =>
        setRounds((list) => list.filter((r) => r.prompt_id !== e.prompt_id)),
      ),
    ];
    return () => api.releaseAll(subs);
  }, []);

  const round = rounds[0];
  const finish = (id: string) => setRounds((list) => list.filter((r) => r.prompt_id !== id));
  if (!round) return null;
  return <PromptRound key={round.prompt_id} round={round} onDone={() => finish(round.prompt_id)} />;
}

function PromptRound({ round, onDone }: { round: AuthPromptEvent; onDone: () => void }) {
  const [answers, setAnswers] = useState(() => round.prompts.map(() => ''));
  const [sending, setSending] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const send = async (given: string[] | null) => {
    if (sending) return;
    setSending(true);
    setFailure(null);
    try {
      await api.answerAuthPrompt(round.prompt_id, given);
      onDone();
    } catch (err) {
      setFailure(errorMessage(err));
      setSending(false);
    }
  };
  const cancel = () => void send(null);
  useModal(true, cancel);

  return (
    <div className={overlayClass} style={overlayStyle}>
      <form
        role="dialog"
        aria-modal="true"
        aria-label="서버 인증 질문"
        data-dialog="auth-prompt"
        className="flex w-96 flex-col gap-3 rounded-lg border border-(--border-default) bg-(--bg-surface-elevated) p-6 shadow-lg"
        onSubmit={(e) => {
          e.preventDefault();
          void send(answers);
        }}
      >
        <h2 className="text-sm font-semibold text-(--text-primary)">
          {round.name || '서버 인증 질문'}
        </h2>
        {round.instruction && (
          <p className="m-0 text-xs whitespace-pre-wrap text-(--text-secondary)">
            {round.instruction}
          </p>
        )}
        {round.prompts.map((prompt, i) => (
          <label key={i} className={label}>
            {prompt.text}
            <input
              className={inputClass}
              type={prompt.echo ? 'text' : 'password'}
              autoComplete="off"
              autoFocus={i === 0}
              data-auth-answer={i}
              value={answers[i]}
              disabled={sending}
              onChange={(e) =>
                setAnswers((list) => list.map((a, j) => (j === i ? e.target.value : a)))
              }
            />
          </label>
        ))}
        <FailureLine text={failure} />
        <div className="flex justify-end gap-2">
          <button
            type="button"
            className="rounded px-3 py-1.5 text-xs text-(--text-secondary)"
            onClick={cancel}
            disabled={sending}
          >
            취소
          </button>
          <button
            type="submit"
            className="rounded bg-(--brand-accent) px-3 py-1.5 text-xs text-(--action-accent-fg)"
            disabled={sending}
          >
            확인
          </button>
        </div>
      </form>
    </div>
  );
}
