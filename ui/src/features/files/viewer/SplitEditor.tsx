import { Columns2, Eye, PenLine } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { EditorTextArea, SaveButton, type EditorProps, type MarkdownViewMode } from './shared';

const MODES: [MarkdownViewMode, typeof PenLine][] = [
  ['edit', PenLine],
  ['preview', Eye],
  ['split', Columns2],
];

/** A text area and a preview of its text, shown alone or side by side. */
export function SplitEditor({
  textContent,
  onChange,
  onSave,
  dirty,
  labels,
  wrap,
  preview,
}: EditorProps & { labels: Record<MarkdownViewMode, string>; wrap: boolean; preview: ReactNode }) {
  const [mode, setMode] = useState<MarkdownViewMode>('split');
  return (
    <div className="flex h-full flex-col" data-view-mode={mode}>
      <div className="flex items-center gap-1 bg-(--bg-surface-subtle) px-2 py-1">
        {MODES.map(([m, Icon]) => (
          <button
            key={m}
            type="button"
            onClick={() => setMode(m)}
            className={`flex cursor-pointer items-center rounded border-0 px-2 py-0.5 text-xs ${
              m === mode
                ? 'bg-(--bg-surface-elevated) text-(--text-primary)'
                : 'bg-transparent text-(--text-tertiary)'
            }`}
          >
            <Icon size={12} />
            {labels[m]}
          </button>
        ))}
        <div className="flex-1" />
        <SaveButton dirty={dirty} onSave={onSave} />
      </div>
      <div className="flex min-h-0 flex-1">
        {mode !== 'preview' && (
          <div
            className={`h-full min-w-0 ${mode === 'split' ? 'w-1/2 border-r border-(--border-default)' : 'w-full'}`}
          >
            <EditorTextArea
              wrapLines={wrap}
              value={textContent}
              onChange={(e) => onChange(e.target.value)}
            />
          </div>
        )}
        {mode !== 'edit' && (
          <div className={`h-full min-w-0 ${mode === 'split' ? 'w-1/2' : 'w-full'}`}>{preview}</div>
        )}
      </div>
    </div>
  );
}
