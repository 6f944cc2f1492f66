import { ChevronDown, Plus, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { RelayStatusReply, SessionInfo } from '../../api';
import { eligibleSessions, type ForwardedSession } from './mcp';
import { errorMessage } from '../../lib/sessions';
import { Switch } from '../../shared/Switch';

export interface RemoteAccessProps {
  relayStatus: RelayStatusReply;
  /** Why the relay could not be read or switched. */
  relayError?: string | null;
  sessions: SessionInfo[];
  forwardedSessions: ForwardedSession[];
  sessionLabels: Record<string, string>;
  onRelayToggle: () => void;
  onSetupRemoteAccess: (sessionId: string) => Promise<unknown>;
  onTeardownRemoteAccess: (sessionId: string) => Promise<unknown>;
}

/**
 * The relay switch, the sessions it is forwarded into, and the picker that forwards it into
 * one more.
 */
export function RemoteAccessSection(p: RemoteAccessProps) {
  const [pickerOpen, setPickerOpen] = useState(false);
  const [settingUp, setSettingUp] = useState<string | null>(null);
  const [tearingDown, setTearingDown] = useState<string | null>(null);
  const [remoteError, setRemoteError] = useState<string | null>(null);
  const alive = useRef(true);
  const addRef = useRef<HTMLButtonElement>(null);
  const pickerRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // A press outside the add button and the picker closes the picker.
  useEffect(() => {
    if (!pickerOpen) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (addRef.current?.contains(t) || pickerRef.current?.contains(t)) return;
      setPickerOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [pickerOpen]);

  const eligible = eligibleSessions(p.sessions, p.forwardedSessions);

  const setup = async (sessionId: string) => {
    setPickerOpen(false);
    setSettingUp(sessionId);
    setRemoteError(null);
    try {
      await p.onSetupRemoteAccess(sessionId);
    } catch (err) {
      if (alive.current) setRemoteError(`포워딩 설정 실패: ${errorMessage(err)}`);
      console.error('포워딩 설정 실패:', err);
    } finally {
      if (alive.current) setSettingUp(null);
    }
  };

  const teardown = async (sessionId: string) => {
    setTearingDown(sessionId);
    try {
      await p.onTeardownRemoteAccess(sessionId);
    } catch (err) {
      if (alive.current) setRemoteError(`포워딩 해제 실패: ${errorMessage(err)}`);
      console.error('포워딩 해제 실패:', err);
    } finally {
      if (alive.current) setTearingDown(null);
    }
  };

  const labelOf = (id: string, username: string, host: string) =>
    p.sessionLabels[id] ?? `${username}@${host}`;

  return (
    <section data-section="remote" className="px-3 pb-2">
      <div className="mb-1 text-[11px] font-semibold text-(--text-secondary)">원격 접근</div>
      <div className="flex items-center gap-2">
        <span>릴레이</span>
        <Switch checked={p.relayStatus.running} label="MCP 릴레이 토글" onClick={p.onRelayToggle} />
        <span className="flex-1" />
        {p.relayStatus.running && (
          <span data-relay-port className="text-(--text-tertiary)">
            포트: {p.relayStatus.port}
          </span>
        )}
      </div>
      {p.relayError && (
        <div data-relay-error className="mt-1 break-all text-(--status-danger)">
          {p.relayError}
        </div>
      )}
      {p.relayStatus.running && (
        <div className="mt-2 flex flex-col gap-1">
          {p.forwardedSessions.length > 0 && (
            <>
              <div className="text-[10px] text-(--text-tertiary)">포워딩 세션:</div>
              {p.forwardedSessions.map((f) => (
                <div
                  key={f.sessionId}
                  data-forwarded-session={f.sessionId}
                  className="flex items-center gap-2"
                >
                  <span className="h-2 w-2 shrink-0 rounded-full bg-(--status-success)" />
                  <span className="min-w-0 flex-1 truncate">
                    {labelOf(f.sessionId, f.username, f.host)}
                  </span>
                  <span className="text-(--text-tertiary)">포트 {f.remotePort}</span>
                  <button
                    type="button"
                    title="포워딩 해제"
                    disabled={tearingDown === f.sessionId}
                    className="cursor-pointer bg-transparent text-(--text-tertiary) hover:text-(--status-danger) disabled:opacity-50"
                    onClick={() => void teardown(f.sessionId)}
                  >
                    <X size={12} />
                  </button>
                </div>
              ))}
            </>
          )}
          {remoteError && (
            <div
              data-remote-error
              className="rounded px-2 py-1 break-all text-(--status-danger)"
              style={{ background: 'rgba(255, 80, 80, 0.08)' }}
            >
              {remoteError}
            </div>
          )}
          <div className="relative">
            <button
              ref={addRef}
              type="button"
              data-remote-add
              disabled={eligible.length === 0 && settingUp === null}
              className="flex w-full cursor-pointer items-center gap-1 rounded border border-(--border-default) bg-transparent px-2 py-1 text-(--text-secondary) disabled:cursor-default disabled:opacity-50"
              onClick={() => setPickerOpen((o) => !o)}
            >
              {settingUp !== null ? (
                '연결 중...'
              ) : (
                <>
                  <Plus size={12} />
                  <span className="flex-1 text-left">세션에 포워딩 추가</span>
                  <ChevronDown size={12} />
                </>
              )}
            </button>
            {pickerOpen && eligible.length > 0 && (
              <div
                ref={pickerRef}
                data-session-picker
                className="absolute right-0 left-0 z-10 mt-1 rounded border border-(--border-default) bg-(--bg-surface-elevated) py-1 shadow-md"
              >
                {eligible.map((s) => (
                  <button
                    key={s.id}
                    type="button"
                    data-picker-session={s.id}
                    className="block w-full cursor-pointer truncate bg-transparent px-2 py-1 text-left hover:bg-(--bg-surface-subtle)"
                    onClick={() => void setup(s.id)}
                  >
                    {labelOf(s.id, s.username, s.host)}
                  </button>
                ))}
              </div>
            )}
          </div>
        </div>
      )}
    </section>
  );
}
