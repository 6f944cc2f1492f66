import { GatewayEditor } from './GatewayEditor';
import { GatewayList } from './GatewayList';
import { useGateways } from './useGateways';

/**
 * The body of the settings page's gateway section (the page gives the section its element id):
 * the saved gateways and the form to add or edit one.
 */
export function GatewaySettings() {
  const g = useGateways();
  return (
    <div className="flex flex-col gap-3" data-settings-section="gateway">
      <h2 className="text-base font-semibold text-(--text-primary)">게이트웨이</h2>
      <p className="text-xs text-(--text-tertiary)">
        SSH 연결 시 경유할 게이트웨이 서버를 등록합니다. TCP Proxy (tunnex 등) 또는 SSH ProxyJump
        (bastion host) 모드를 지원합니다.
      </p>
      {g.editing === null ? (
        <GatewayList
          gateways={g.gateways}
          onEdit={(gateway) => void g.edit(gateway)}
          onRemove={(gateway) => void g.remove(gateway)}
          onAdd={g.startNew}
        />
      ) : (
        <GatewayEditor
          isNew={g.editing === 'new'}
          form={g.form}
          setForm={g.setForm}
          failure={g.failure}
          onSave={() => void g.save()}
          onCancel={g.closeForm}
        />
      )}
    </div>
  );
}
