import { TextWrap } from 'lucide-react';
import { useState, type KeyboardEvent } from 'react';
import { baseName } from '../../../lib/tabModel';
import { fileTypeKey } from '../../../lib/fileType';
import { EditorTextArea, SaveButton, type EditorProps } from './shared';

export function TextFileEditor({
  textContent,
  onChange,
  onSave,
  dirty,
  remotePath,
}: EditorProps & { remotePath: string }) {
  const [wrap, setWrap] = useState(true);
  const label = fileTypeKey(baseName(remotePath)).toUpperCase() || 'TEXT';

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Tab') return;
    e.preventDefault();
    const area = e.currentTarget;
    const { selectionStart: start, selectionEnd: end } = area;
    onChange(textContent.slice(0, start) + '  ' + textContent.slice(end));
    requestAnimationFrame(() => area.setSelectionRange(start + 2, start + 2));
  };

  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-2 bg-(--bg-surface-subtle) px-2 py-1">
        <span data-file-type-label="" className="font-mono text-xs text-(--text-tertiary)">
          {label}
        </span>
        <div className="flex-1" />
        <button
          type="button"
          title="줄 바꿈 토글"
          aria-pressed={wrap}
          onClick={() => setWrap((w) => !w)}
          className={`flex cursor-pointer items-center rounded border-0 p-1 ${
            wrap
              ? 'bg-(--bg-surface-elevated) text-(--brand-accent)'
              : 'bg-transparent text-(--text-tertiary)'
          }`}
        >
          <TextWrap size={14} />
        </button>
        <SaveButton dirty={dirty} onSave={onSave} title="저장 (Ctrl+S)" />
      </div>
      <div className="min-h-0 flex-1">
        <EditorTextArea
          wrapLines={wrap}
          value={textContent}
          onChange={(e) => onChange(e.target.value)}
          onKeyDown={onKeyDown}
        />
      </div>
    </div>
  );
}
