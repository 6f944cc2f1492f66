import { Check, Minus } from 'lucide-react';
import * as api from '../../api';
import type { OAuthStatus } from '../../api';
import { grantedServices, type GroupState } from './mcp';
import { OAuthConnectButton } from './OAuthConnectButton';

export interface BuiltinServiceRowProps {
  group: GroupState;
  googleStatus: OAuthStatus;
  /** Why the Google status could not be read. */
  googleError?: string | null;
  tokenExists: boolean;
  onTokenConfig: () => void;
}

function Mark({ active }: { active: boolean }) {
  return active ? (
    <Check size={12} className="shrink-0 text-(--status-success)" />
  ) : (
    <Minus size={12} className="shrink-0 text-(--text-tertiary)" />
  );
}

export function BuiltinServiceRow({
  group,
  googleStatus,
  googleError,
  tokenExists,
  onTokenConfig,
}: BuiltinServiceRowProps) {
  if (group.oauth === 'google') {
    if (googleStatus.status !== 'connected')
      return (
        <div data-service-row={group.key} className="px-3 py-1">
          <OAuthConnectButton
            provider="google"
            displayName="Google Workspace"
            status={googleStatus}
            onConnect={() => api.oauthConnect('google')}
          />
          {googleError && (
            <p className="m-0 px-1 text-[10px] break-words text-(--status-danger)">{googleError}</p>
          )}
        </div>
      );
    return (
      <div data-service-row={group.key} className="flex items-center gap-2 px-3 py-1.5 text-xs">
        <Mark active />
        <div className="min-w-0 flex-1">
          <div className="text-(--text-primary)">{group.label}</div>
          <div className="text-[10px] text-(--text-tertiary)">
            {grantedServices(googleStatus.granted_scopes, group.subtext ?? '')}
          </div>
        </div>
        <button
          type="button"
          className="cursor-pointer bg-transparent text-[10px] text-(--status-danger)"
          onClick={() => void api.oauthDisconnect('google').catch(() => {})}
        >
          연결 해제
        </button>
      </div>
    );
  }

  const active = group.tokenService ? tokenExists : group.hasRunning;
  return (
    <div
      data-service-row={group.key}
      data-active={active}
      className="flex items-center gap-2 px-3 py-1.5 text-xs"
    >
      <Mark active={active} />
      <span
        className={`min-w-0 flex-1 ${active ? 'text-(--text-primary)' : 'text-(--text-tertiary)'}`}
      >
        {group.label}
      </span>
      {group.tokenService ? (
        <button
          type="button"
          className={`cursor-pointer bg-transparent text-[10px] ${
            active ? 'text-(--status-success)' : 'text-(--brand-accent)'
          }`}
          onClick={onTokenConfig}
        >
          {active ? '연결됨' : '토큰 설정'}
        </button>
      ) : (
        group.autoStart &&
        active && <span className="text-[10px] text-(--status-success)">자동</span>
      )}
    </div>
  );
}
