import { ChevronDown, ChevronRight, Plus } from 'lucide-react';
import { useState } from 'react';
import type { McpServerView, ServiceId } from '../../api';
import { builtinGroups, hiddenTools, isBuiltin } from './mcp';
import { BuiltinServiceRow } from './BuiltinServiceRow';
import { ExternalServerRow, type ExternalServerActions } from './ExternalServerRow';
import { HiddenToolsNote } from './HiddenToolsNote';
import { RemoteAccessSection, type RemoteAccessProps } from './RemoteAccessSection';
import { ServiceTokenDialog } from './ServiceTokenDialog';
import { useServiceConnections } from './useServiceConnections';

export interface McpPanelProps extends RemoteAccessProps, ExternalServerActions {
  servers: McpServerView[];
  onAdd: () => void;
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

export function McpPanel(p: McpPanelProps) {
  const [builtinOpen, setBuiltinOpen] = useState(true);
  const [externalOpen, setExternalOpen] = useState(true);
  const [tokenDialog, setTokenDialog] = useState<ServiceId | null>(null);
  const { google, googleError, tokens, reloadTokens } = useServiceConnections();

  const groups = builtinGroups(p.servers);
  const external = p.servers.filter((s) => !isBuiltin(s));
  const running = groups.filter((g) => g.hasRunning).length;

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

      <RemoteAccessSection {...p} />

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
