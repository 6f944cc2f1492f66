import type { GatewayProfile } from '../../api';
import { gatewayAddress } from './gatewayForm';

/** The saved gateways, each with its edit and remove buttons, and the button that adds one. */
export function GatewayList({
  gateways,
  onEdit,
  onRemove,
  onAdd,
}: {
  gateways: GatewayProfile[];
  onEdit: (g: GatewayProfile) => void;
  onRemove: (g: GatewayProfile) => void;
  onAdd: () => void;
}) {
  return (
    <>
      {gateways.map((g) => (
        <div
          key={g.id}
          data-gateway-row={g.id}
          className="flex items-center gap-3 rounded border border-(--border-default) bg-(--bg-surface-subtle) px-3 py-2"
        >
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm text-(--text-primary)">{g.name}</div>
            <div className="flex items-center gap-2 text-xs text-(--text-tertiary)">
              <span className="truncate">{gatewayAddress(g)}</span>
              {g.connection_type === 'tcp_proxy' ? (
                <span className="rounded bg-(--brand-accent-subtle) px-1.5 text-[10px] text-(--brand-accent)">
                  TCP Proxy
                </span>
              ) : (
                <span className="rounded bg-(--bg-warning-subtle) px-1.5 text-[10px] text-(--text-warning)">
                  ProxyJump
                </span>
              )}
            </div>
          </div>
          <button
            type="button"
            className="cursor-pointer bg-transparent text-xs text-(--text-secondary)"
            onClick={() => onEdit(g)}
          >
            편집
          </button>
          <button
            type="button"
            className="cursor-pointer bg-transparent text-xs text-(--text-danger)"
            onClick={() => onRemove(g)}
          >
            삭제
          </button>
        </div>
      ))}
      <button
        type="button"
        className="self-start cursor-pointer rounded px-3 py-1.5 text-xs"
        style={{ background: 'var(--brand-accent)', color: 'var(--text-inverse)' }}
        onClick={onAdd}
      >
        + 게이트웨이 추가
      </button>
    </>
  );
}
