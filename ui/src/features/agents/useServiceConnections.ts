// What the built-in services' rows show: the Google connection and which services have a token.
import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../../api';
import type { OAuthStatus } from '../../api';
import { errorMessage } from '../../lib/sessions';
import { TOKEN_SERVICE_IDS } from './serviceTokens';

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

export function useServiceConnections() {
  const [google, setGoogle] = useState<OAuthStatus>({ status: 'disconnected' });
  const [googleError, setGoogleError] = useState<string | null>(null);
  const [tokens, setTokens] = useState<Record<string, boolean>>({});
  const alive = useRef(true);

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

  return { google, googleError, tokens, reloadTokens };
}
