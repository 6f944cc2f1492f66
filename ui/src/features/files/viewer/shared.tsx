// Pieces the file views share: the save button, the editor text area and object URLs.
import { Save } from 'lucide-react';
import { useEffect, useState, type RefObject, type TextareaHTMLAttributes } from 'react';

export function SaveButton({
  dirty,
  onSave,
  title,
}: {
  dirty: boolean;
  onSave: () => Promise<void>;
  title?: string;
}) {
  const [saving, setSaving] = useState(false);
  const click = async () => {
    setSaving(true);
    try {
      await onSave();
    } catch {
      // The text stays unsaved and the button returns to its resting state.
    } finally {
      setSaving(false);
    }
  };
  return (
    <button
      type="button"
      data-save-button=""
      title={title}
      disabled={!dirty || saving}
      onClick={() => void click()}
      className={`flex items-center gap-1 rounded border-0 px-2 py-0.5 text-xs disabled:opacity-40 ${
        dirty
          ? 'cursor-pointer bg-(--brand-accent) text-(--action-accent-fg)'
          : 'bg-(--bg-surface-elevated) text-(--text-tertiary)'
      }`}
    >
      <Save size={12} />
      {saving ? '저장 중...' : '저장'}
    </button>
  );
}

export function EditorTextArea({
  wrapLines: wrap,
  className = '',
  ...rest
}: { wrapLines: boolean } & TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return (
    <textarea
      spellCheck={false}
      className={`h-full w-full resize-none border-0 bg-(--bg-terminal) p-3 font-mono text-xs leading-5 text-(--text-primary) outline-none ${
        wrap ? 'break-words whitespace-pre-wrap' : 'overflow-x-auto whitespace-pre'
      } ${className}`}
      style={{ tabSize: 2 }}
      wrap={wrap ? 'soft' : 'off'}
      {...rest}
    />
  );
}

/**
 * Points the element's `src` at an object URL of the bytes or text (plus `suffix`), made anew
 * when they change; the URL is released when it is replaced and when the element goes.
 */
export function useObjectUrl(
  ref: RefObject<HTMLImageElement | HTMLIFrameElement | null>,
  data: BlobPart,
  type: string,
  suffix = '',
) {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const url = URL.createObjectURL(new Blob([data], { type }));
    el.src = url + suffix;
    return () => URL.revokeObjectURL(url);
  }, [ref, data, type, suffix]);
}

export const sizeKb = (bytes: number) => `(${(bytes / 1024).toFixed(1)} KB)`;

export const CHECKERBOARD =
  'repeating-conic-gradient(var(--bg-surface-subtle) 0% 25%, var(--bg-terminal) 0% 50%) 50% / 16px 16px';

export type MarkdownViewMode = 'edit' | 'preview' | 'split';

export interface EditorProps {
  textContent: string;
  onChange: (text: string) => void;
  onSave: () => Promise<void>;
  dirty: boolean;
}
