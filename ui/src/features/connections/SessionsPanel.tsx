import { ChevronDown, ChevronRight, Monitor, Play, Plus, Server, Terminal } from 'lucide-react';
import { useEffect, useState } from 'react';
import * as api from '../../api';
import type { LocalProfile, SessionProfile } from '../../api';
import type { SessionInfo } from '../../api';
import { isLocalSession, sessionTitle, statusDotColor } from '../../lib/sessions';

export interface SessionsPanelProps {
  sessions: SessionInfo[];
  activeSessionId: string | null;
  sessionLabels: Record<string, string>;
  profileVersion: number;
  onSelect: (sessionId: string) => void;
  onNewSession: () => void;
  onNewLocalSession?: () => void;
  onConnectProfile: (profile: SessionProfile) => void;
  onConnectLocalProfile?: (profile: LocalProfile) => void;
}

const iconBtn =
  'flex h-6 w-6 cursor-pointer items-center justify-center rounded bg-transparent p-0 text-(--text-tertiary) hover:bg-(--bg-surface-subtle) hover:text-(--text-primary)';

function SectionHeader({
  open,
  onToggle,
  icon,
  text,
}: {
  open: boolean;
  onToggle?: () => void;
  icon: React.ReactNode;
  text: string;
}) {
  const Chevron = open ? ChevronDown : ChevronRight;
  const cls =
    'flex w-full items-center gap-1 bg-transparent px-3 py-1.5 text-left text-[11px] font-semibold tracking-wide text-(--text-tertiary) uppercase';
  const body = (
    <>
      <Chevron size={12} />
      {icon}
      <span>{text}</span>
    </>
  );
  return onToggle ? (
    <button
      type="button"
      className={`${cls} cursor-pointer hover:text-(--text-secondary)`}
      onClick={onToggle}
    >
      {body}
    </button>
  ) : (
    <div className={cls}>{body}</div>
  );
}

function ProfileRow({ name, onPlay }: { name: string; onPlay: () => void }) {
  return (
    <div className="group flex items-center gap-2 px-3 py-1 pl-7 text-xs text-(--text-secondary) hover:bg-(--bg-surface-subtle)">
      <span className="min-w-0 flex-1 truncate">{name}</span>
      <button
        type="button"
        title="연결"
        className="flex h-5 w-5 shrink-0 cursor-pointer items-center justify-center rounded bg-(--brand-accent) p-0 text-(--action-accent-fg)"
        onClick={onPlay}
      >
        <Play size={10} fill="currentColor" />
      </button>
    </div>
  );
}

export function SessionsPanel(p: SessionsPanelProps) {
  const [profiles, setProfiles] = useState<SessionProfile[]>([]);
  const [localProfiles, setLocalProfiles] = useState<LocalProfile[]>([]);
  const [sshOpen, setSshOpen] = useState(true);
  const [localOpen, setLocalOpen] = useState(true);
  const count = p.sessions.length;

  useEffect(() => {
    let live = true;
    api.listProfiles().then(
      (list) => live && setProfiles(list),
      () => {},
    );
    api.listLocalProfiles().then(
      (list) => live && setLocalProfiles(list),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [count, p.profileVersion]);

  return (
    <div className="flex h-full flex-col" data-panel="sessions">
      <div className="flex h-9 shrink-0 items-center justify-between border-b border-(--border-default) px-3">
        <span className="text-xs font-semibold text-(--text-tertiary)">세션</span>
        <div className="flex items-center gap-0.5">
          {p.onNewLocalSession && (
            <button
              type="button"
              title="새 로컬 터미널"
              className={iconBtn}
              onClick={p.onNewLocalSession}
            >
              <Terminal size={14} />
            </button>
          )}
          <button type="button" title="새 SSH 연결" className={iconBtn} onClick={p.onNewSession}>
            <Plus size={14} />
          </button>
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto py-1">
        {profiles.length > 0 && (
          <div className="mb-1">
            <SectionHeader
              open={sshOpen}
              onToggle={() => setSshOpen((v) => !v)}
              icon={<Server size={12} />}
              text=" SSH 프로필"
            />
            {sshOpen &&
              profiles.map((pr) => (
                <ProfileRow key={pr.id} name={pr.name} onPlay={() => p.onConnectProfile(pr)} />
              ))}
          </div>
        )}
        {localProfiles.length > 0 && (
          <div className="mb-1">
            <SectionHeader
              open={localOpen}
              onToggle={() => setLocalOpen((v) => !v)}
              icon={<Monitor size={12} />}
              text=" 로컬 프로필"
            />
            {localOpen &&
              localProfiles.map((pr) => (
                <ProfileRow
                  key={pr.id}
                  name={pr.name}
                  onPlay={() => p.onConnectLocalProfile?.(pr)}
                />
              ))}
          </div>
        )}
        <SectionHeader open icon={null} text=" 활성 세션" />
        {p.sessions.map((s) => {
          const active = s.id === p.activeSessionId;
          const label = p.sessionLabels[s.id] || sessionTitle(s);
          const KindIcon = isLocalSession(s) ? Monitor : Server;
          return (
            <button
              key={s.id}
              type="button"
              data-session-row={s.id}
              className="flex w-full cursor-pointer items-center gap-2 px-3 py-1.5 pl-5 text-left text-xs"
              style={{
                background: active ? 'var(--brand-primary)' : 'transparent',
                color: active ? 'var(--text-on-primary)' : 'var(--text-secondary)',
              }}
              onClick={() => p.onSelect(s.id)}
            >
              <span
                className="h-2 w-2 shrink-0 rounded-full"
                style={{ background: statusDotColor(s.status) }}
              />
              <KindIcon size={12} className="shrink-0" />
              <span className="min-w-0 flex-1 truncate">{label}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
