import { useMemo } from 'react';
import * as api from '../../../api';
import { markdownLinkClick, renderMarkdown } from '../../../lib/markdown';
import type { EditorProps } from './shared';
import { SplitEditor } from './SplitEditor';

const LABELS = { edit: ' 편집', preview: ' 미리보기', split: ' 분할' };

export function MarkdownEditor(props: EditorProps) {
  const html = useMemo(() => renderMarkdown(props.textContent), [props.textContent]);
  return (
    <SplitEditor
      {...props}
      labels={LABELS}
      wrap
      preview={
        <div
          data-markdown-preview=""
          className="h-full overflow-auto bg-(--bg-terminal) p-4 text-sm text-(--text-primary)"
          onClick={(e) => markdownLinkClick(e, api.openInBrowser)}
          dangerouslySetInnerHTML={{ __html: html }}
        />
      }
    />
  );
}
