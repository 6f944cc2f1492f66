import { Loader2, Mail, X } from 'lucide-react';
import { useState } from 'react';
import type { OAuthStatus } from '../../api';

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
  const [attempt, setAttempt] = useState<number | null>(null);

  if (attempt !== null)
    return (
      <div className="flex w-full items-center gap-2 px-2 py-1.5 text-xs text-(--text-secondary)">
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
    );

  return (
    <button
      type="button"
      data-oauth-connect={provider}
      className="flex w-full cursor-pointer items-center gap-2 rounded border border-(--border-subtle) bg-(--bg-surface-subtle) px-2 py-1.5 text-xs text-(--text-secondary) hover:text-(--text-primary)"
      onClick={() => {
        const mine = Date.now() + Math.random();
        setAttempt(mine);
        onConnect()
          .catch(() => {})
          .finally(() => setAttempt((now) => (now === mine ? null : now)));
      }}
    >
      <OAuthProviderIcon provider={provider} />
      {displayName} 연결
    </button>
  );
}
