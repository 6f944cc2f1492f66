import { useRef } from 'react';
import { CHECKERBOARD, useObjectUrl, type EditorProps } from './shared';
import { SplitEditor } from './SplitEditor';

const LABELS = { edit: ' 소스', preview: ' 미리보기', split: ' 분할' };

export function SvgEditor(props: EditorProps) {
  // Shown as an image, never inlined: scripts and external loads in the file stay inert.
  const img = useRef<HTMLImageElement>(null);
  useObjectUrl(img, props.textContent, 'image/svg+xml');
  return (
    <SplitEditor
      {...props}
      labels={LABELS}
      wrap={false}
      preview={
        <div
          className="flex h-full items-center justify-center overflow-auto"
          style={{ background: CHECKERBOARD }}
        >
          <img
            ref={img}
            alt="SVG preview"
            draggable={false}
            className="max-h-full max-w-full object-contain"
          />
        </div>
      }
    />
  );
}
