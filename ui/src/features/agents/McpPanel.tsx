import {
  ChevronDown,
  ChevronRight,
  CircleAlert,
  Pencil,
  Play,
  Plus,
  Square,
  X,
} from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../../api';
import type {
  McpServerView,
  OAuthStatus,
  RelayStatusReply,
  ServiceId,
  SessionInfo,
} from '../../api';
import {
  builtinGroups,
  eligibleSessions,
  hiddenTools,
  isBuiltin,
  statusTone,
  type ForwardedSession,
} from './mcp';
import { errorMessage } from '../../lib/sessions';
import { TOKEN_SERVICE_IDS } from './serviceTokens';
import { BuiltinServiceRow } from './BuiltinServiceRow';
import { HiddenToolsNote } from './HiddenToolsNote';
import { ServiceTokenDialog } from './ServiceTokenDialog';
import { Switch } from '../../shared/Switch';

export interface McpPanelProps {
  servers: McpServerView[];
  relayStatus: RelayStatusReply;
  /** Why the relay could not be read or switched. */
  relayError?: string | null;
  sessions: SessionInfo[];
  forwardedSessions: ForwardedSession[];
  sessionLabels: Record<string, string>;
  onStart: (id: string) => void;
  onStop: (id: string) => void;
  onRemove: (id: string) => void;
  onEdit: (id: string) => void;
  onAdd: () => void;
  onRelayToggle: () => void;
  onSetupRemoteAccess: (sessionId: string) => Promise<unknown>;
  onTeardownRemoteAccess: (sessionId: string) => Promise<unknown>;
}

function SectionHeader({
  open,
  text,
  onClick,
}: {
  open: boolean;
  text: string;
  onClick: () => void;
}) {
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <button
      type="button"
      aria-expanded={open}
      className="flex w-full cursor-pointer items-center gap-1 bg-transparent px-3 py-1.5 text-[11px] font-semibold text-(--text-secondary)"
      onClick={onClick}
    >
      <Chevron size={12} />
      {text}
    </button>
  );
}

async function loadTokenStates(): Promise<Record<string, boolean>> {
  const next: Record<string, boolean> = {};
  for (const id of TOKEN_SERVICE_IDS) {
    try {
      next[id] = (await api.loadServiceToken(id)).exists === true;
    } catch {
      next[id] = false;
    }
  }
  return next;
}

export function McpPanel(p: McpPanelProps) {
  const [builtinOpen, setBuiltinOpen] = useState(true);
  const [externalOpen, setExternalOpen] = useState(true);
  const [google, setGoogle] = useState<OAuthStatus>({ status: 'disconnected' });
  const [googleError, setGoogleError] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [settingUp, setSettingUp] = useState<string | null>(null);
  const [tearingDown, setTearingDown] = useState<string | null>(null);
  const [remoteError, setRemoteError] = useState<string | null>(null);
  const [tokens, setTokens] = useState<Record<string, boolean>>({});
  const [tokenDialog, setTokenDialog] = useState<ServiceId | null>(null);
  const alive = useRef(true);
  const addRef = useRef<HTMLButtonElement>(null);
  const pickerRef = useRef<HTMLDivElement>(null);

  const reloadTokens = useCallback(() => {
    void loadTokenStates().then((t) => alive.current && setTokens(t));
  }, []);

  useEffect(() => {
    alive.current = true;
    reloadTokens();
    const readGoogle = () =>
      api
        .oauthStatus('google')
        .then((s) => {
          if (!alive.current) return;
          setGoogle(s);
          setGoogleError(null);
        })
        .catch(
          (err) => alive.current && setGoogleError(`연결 상태 확인 실패: ${errorMessage(err)}`),
        );
    void readGoogle();
    const subs = [
      api.onOAuthConnected((e) => {
        if (e.provider === 'google') void readGoogle();
      }),
      api.onOAuthDisconnected((e) => {
        if (e.provider === 'google') setGoogle({ status: 'disconnected' });
      }),
    ];
    return () => {
      alive.current = false;
      api.releaseAll(subs);
    };
  }, [reloadTokens]);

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

  const groups = builtinGroups(p.servers);
  const external = p.servers.filter((s) => !isBuiltin(s));
  const running = groups.filter((g) => g.hasRunning).length;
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
    <div data-panel="mcp" className="flex flex-col text-xs text-(--text-primary)">
      <div className="flex items-center justify-between px-3 py-2">
        <span className="text-[11px] font-semibold tracking-wide text-(--text-secondary)">MCP</span>
        <button
          type="button"
          title="외부 MCP 서버 추가"
          className="cursor-pointer bg-transparent text-(--text-tertiary) hover:text-(--text-primary)"
          onClick={p.onAdd}
        >
          <Plus size={14} />
        </button>
      </div>

      <section data-section="remote" className="px-3 pb-2">
        <div className="mb-1 text-[11px] font-semibold text-(--text-secondary)">원격 접근</div>
        <div className="flex items-center gap-2">
          <span>릴레이</span>
          <Switch
            checked={p.relayStatus.running}
            label="MCP 릴레이 토글"
            onClick={p.onRelayToggle}
          />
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

      <section data-section="builtin">
        <SectionHeader
          open={builtinOpen}
          text={`내장 서비스 (${running}/${groups.length})`}
          onClick={() => setBuiltinOpen((o) => !o)}
        />
        {builtinOpen &&
          groups.map((g) => (
            <BuiltinServiceRow
              key={g.key}
              group={g}
              googleStatus={google}
              googleError={googleError}
              tokenExists={tokens[g.key] === true}
              onTokenConfig={() => setTokenDialog(g.key as ServiceId)}
            />
          ))}
      </section>

      <section data-section="external">
        <SectionHeader
          open={externalOpen}
          text={`외부 서버 (${external.length})`}
          onClick={() => setExternalOpen((o) => !o)}
        />
        {externalOpen &&
          (external.length === 0 ? (
            <div className="px-3 py-2 text-center text-(--text-tertiary)">
              없음 — + 버튼으로 추가
            </div>
          ) : (
            external.map((s) => <ExternalServerRow key={s.config.id} server={s} {...p} />)
          ))}
      </section>

      <HiddenToolsNote hidden={hiddenTools(p.servers)} />

      {tokenDialog && (
        <ServiceTokenDialog
          open
          serviceId={tokenDialog}
          onClose={() => setTokenDialog(null)}
          onChanged={reloadTokens}
        />
      )}
    </div>
  );
}

function ExternalServerRow({
  server,
  onEdit,
  onStart,
  onStop,
  onRemove,
}: { server: McpServerView } & Pick<McpPanelProps, 'onEdit' | 'onStart' | 'onStop' | 'onRemove'>) {
  const { config, status, tools } = server;
  const tone = statusTone(status);
  const dot =
    tone === 'running'
      ? 'var(--status-success)'
      : tone === 'error'
        ? 'var(--status-danger)'
        : 'var(--text-tertiary)';
  const id = config.id;
  return (
    <div
      data-server-row={id}
      data-status={tone}
      className="border-b border-(--border-subtle) px-3 py-1.5"
    >
      <div className="flex items-center gap-2">
        <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: dot }} />
        <span className="min-w-0 flex-1 truncate">{config.name}</span>
        {tools.length > 0 && (
          <span
            data-tool-count
            className="rounded bg-(--bg-surface-subtle) px-1 text-[10px] text-(--text-secondary)"
          >
            {tools.length} 도구
          </span>
        )}
        <button
          type="button"
          title="편집"
          className="cursor-pointer bg-transparent text-(--text-tertiary) hover:text-(--text-primary)"
          onClick={() => onEdit(id)}
        >
          <Pencil size={12} />
        </button>
        {status === 'running' ? (
          <button
            type="button"
            title="중지"
            className="cursor-pointer bg-transparent text-(--text-tertiary) hover:text-(--text-primary)"
            onClick={() => onStop(id)}
          >
            <Square size={12} fill="currentColor" />
          </button>
        ) : (
          <button
            type="button"
            title="시작"
            className="cursor-pointer bg-transparent text-(--text-tertiary) hover:text-(--text-primary)"
            onClick={() => onStart(id)}
          >
            <Play size={12} fill="currentColor" />
          </button>
        )}
        <button
          type="button"
          title="삭제"
          className="cursor-pointer bg-transparent text-(--status-danger)"
          onClick={() => onRemove(id)}
        >
          <X size={12} />
        </button>
      </div>
      {config.command && (
        <div className="mt-0.5 truncate font-mono text-[10px] text-(--text-tertiary)">
          {config.command} {(config.args ?? []).join(' ')}
        </div>
      )}
      {typeof status === 'object' && status !== null && 'error' in status && (
        <div className="mt-0.5 flex items-start gap-1 break-all text-[10px] text-(--status-danger)">
          <CircleAlert size={10} className="mt-0.5 shrink-0" />
          {status.error}
        </div>
      )}
    </div>
  );
}
