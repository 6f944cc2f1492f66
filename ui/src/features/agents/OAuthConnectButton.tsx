import { Loader2, Mail, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import * as api from '../../api';
import type { OAuthStatus } from '../../api';
import { errorMessage } from '../../lib/sessions';

export function OAuthProviderIcon({ provider }: { provider: string }) {
  return (
    <Mail
      size={14}
      className={provider === 'google' ? 'text-(--brand-accent)' : 'text-(--text-tertiary)'}
    />
  );
}

export interface OAuthConnectButtonProps {
  provider: string;
  displayName: string;
  status: OAuthStatus;
  /** Ends when the browser authorization has ended. */
  onConnect: () => Promise<unknown>;
}

export function OAuthConnectButton({ provider, displayName, onConnect }: OAuthConnectButtonProps) {
  // Each connect gets a number, so a cancelled one that ends later leaves the newer phase alone.
  const [attempt, setAttemptState] = useState<number | null>(null);
  const current = useRef<number | null>(null);
  const setAttempt = (n: number | null) => {
    current.current = n;
    setAttemptState(n);
  };
  const [failure, setFailure] = useState<string | null>(null);
  // In serve mode the program hands the sign-in address over: it opens in a new tab, and the
  // link stays for a browser that blocked that tab.
  const [address, setAddress] = useState<string | null>(null);
  useEffect(() => {
    const sub = api.onOAuthAuthorizationUrl((e) => {
      if (e.provider !== provider || current.current === null) return;
      setAddress(e.url);
      const tab = window.open(e.url, '_blank');
      if (tab) tab.opener = null;
    });
    return () => api.releaseAll([sub]);
  }, [provider]);

  if (attempt !== null)
    return (
      <div className="flex w-full flex-col gap-1 px-2 py-1.5 text-xs text-(--text-secondary)">
        <div className="flex items-center gap-2">
          <Loader2 size={14} className="animate-spin text-(--brand-accent)" />
          <span className="flex-1">브라우저에서 인증 중...</span>
          <button
            type="button"
            title="취소"
            className="cursor-pointer bg-transparent text-(--text-tertiary) hover:text-(--text-primary)"
            onClick={() => setAttempt(null)}
          >
            <X size={12} />
          </button>
        </div>
        {address && (
          <a
            href={address}
            target="_blank"
            rel="noopener noreferrer"
            className="text-[10px] text-(--brand-accent) underline"
          >
            로그인 페이지 열기
          </a>
        )}
      </div>
    );

  return (
    <div className="flex w-full flex-col gap-1">
      <button
        type="button"
        data-oauth-connect={provider}
        className="flex w-full cursor-pointer items-center gap-2 rounded border border-(--border-subtle) bg-(--bg-surface-subtle) px-2 py-1.5 text-xs text-(--text-secondary) hover:text-(--text-primary)"
        onClick={() => {
          const mine = Date.now() + Math.random();
          setAttempt(mine);
          setFailure(null);
          setAddress(null);
          onConnect()
            .catch((err: unknown) => {
              // A cancelled attempt has nothing more to say.
              if (current.current === mine) setFailure(errorMessage(err));
            })
            .finally(() => {
              if (current.current === mine) setAttempt(null);
            });
        }}
      >
        <OAuthProviderIcon provider={provider} />
        {displayName} 연결
      </button>
      {failure && (
        <p data-oauth-error="" className="m-0 px-1 text-[10px] break-words text-(--status-danger)">
          {failure}
        </p>
      )}
    </div>
  );
}
