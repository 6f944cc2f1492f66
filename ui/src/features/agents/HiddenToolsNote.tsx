import { CircleAlert } from 'lucide-react';
import type { HiddenTool } from './mcp';

/** The tool names of one server that another server's tool of the same name hides from agents. */
export function HiddenToolsNote({ hidden }: { hidden: HiddenTool[] }) {
  if (hidden.length === 0) return null;
  return (
    <div data-hidden-tools className="px-3 py-1.5 text-[10px] text-(--status-warning)">
      {hidden.map((h) => (
        <div
          key={`${h.server}/${h.tool}`}
          data-hidden-tool={h.tool}
          className="flex items-start gap-1 break-all"
        >
          <CircleAlert size={10} className="mt-0.5 shrink-0" />
          {`${h.server}의 ${h.tool}: ${h.shownBy}의 같은 이름 도구가 가립니다 (호출은 ${h.shownBy}에서 실행)`}
        </div>
      ))}
    </div>
  );
}
