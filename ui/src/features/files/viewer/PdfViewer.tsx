import { useMemo, useRef } from 'react';
import { sizeKb, useObjectUrl } from './shared';

export function PdfViewer({ data }: { data: readonly number[] }) {
  const bytes = useMemo(() => new Uint8Array(data), [data]);
  const frame = useRef<HTMLIFrameElement>(null);
  useObjectUrl(frame, bytes, 'application/pdf', '#toolbar=1&navpanes=0');
  return (
    <div className="flex h-full flex-col">
      <div className="flex items-center gap-2 bg-(--bg-surface-subtle) px-2 py-1 text-xs">
        <span className="text-(--text-primary)">PDF 뷰어</span>
        <span className="text-(--text-tertiary)">{sizeKb(data.length)}</span>
      </div>
      <iframe
        ref={frame}
        title="PDF Viewer"
        className="min-h-0 w-full flex-1 border-0 bg-(--bg-terminal)"
      />
    </div>
  );
}
