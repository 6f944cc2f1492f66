import { useConnection } from './useConnection';

export const CONNECTION_LOST_TEXT = '프로그램과의 연결이 끊어졌습니다. 다시 연결하는 중...';
export const CONNECTION_REFUSED_TEXT =
  '프로그램이 다시 시작되어 이 페이지로는 연결할 수 없습니다. 프로그램이 새로 알려 준 주소로 여세요.';

/** Says so while the page has no connection to the program. */
export function ConnectionBanner() {
  const { status } = useConnection();
  if (status.state !== 'lost') return null;
  return (
    <div
      role="status"
      data-connection-banner={status.refused ? 'refused' : 'lost'}
      className="fixed top-10 left-1/2 z-[60] -translate-x-1/2 rounded-lg border border-(--agent-request-border) bg-(--agent-request-bg) px-3 py-2 text-xs text-(--text-primary) shadow-(--shadow-md)"
    >
      <span className="mr-2 text-(--status-warning)">⚠</span>
      {status.refused ? CONNECTION_REFUSED_TEXT : CONNECTION_LOST_TEXT}
    </div>
  );
}
