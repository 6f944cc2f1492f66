import { CircleAlert, Download, FileX, LoaderCircle, type LucideIcon } from 'lucide-react';
import { useEffect, type ReactNode } from 'react';
import { READ_ONLY_QUESTION } from '../../../api';
import type { FileViewType } from '../../../lib/fileType';
import { ConfirmDialog } from '../../../shared/ConfirmDialog';
import { FailureLine } from '../../../shared/FieldError';
import { useLatest } from '../../../shared/useLatest';
import { useRemoteFile } from '../useRemoteFile';
import { ImageViewer } from './ImageViewer';
import { MarkdownEditor } from './MarkdownEditor';
import { PdfViewer } from './PdfViewer';
import { SvgEditor } from './SvgEditor';
import { TextFileEditor } from './TextFileEditor';

export interface FileViewerTabProps {
  sessionId: string;
  remotePath: string;
  fileType: FileViewType;
  active: boolean;
  onDirtyChange?: (dirty: boolean) => void;
  onDownload?: (path: string) => void;
}

// The core's file-too-large texts say this.
const TOO_LARGE = '너무 큽니다';

export const notUtf8Text = (n: number) =>
  `UTF-8이 아닌 파일입니다: 읽을 수 없는 바이트 ${n}곳이 �로 보입니다. 고치지 않은 부분은 원래 바이트 그대로 저장됩니다.`;

export const replaceQuestion = (n: number) =>
  `이대로 저장하면 UTF-8이 아닌 바이트 ${n}곳이 �(U+FFFD)로 바뀝니다. 그래도 저장하시겠습니까?`;

function Screen({
  icon: Icon,
  color,
  spin,
  text,
  textColor,
  children,
}: {
  icon: LucideIcon;
  color: string;
  spin?: boolean;
  text: string;
  textColor: string;
  children?: ReactNode;
}) {
  return (
    <div
      data-file-screen=""
      className="flex h-full flex-col items-center justify-center gap-3 bg-(--bg-terminal) p-4"
    >
      <Icon size={28} className={spin ? 'animate-spin' : undefined} style={{ color }} />
      <p className="m-0 max-w-[24rem] text-center text-sm break-words" style={{ color: textColor }}>
        {text}
      </p>
      {children}
    </div>
  );
}

function ActionButton({ onClick, children }: { onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex cursor-pointer items-center gap-1 rounded border-0 bg-(--brand-accent) px-3 py-1 text-xs text-(--action-accent-fg)"
    >
      {children}
    </button>
  );
}

export function FileViewerTab({
  sessionId,
  remotePath,
  fileType,
  active,
  onDirtyChange,
  onDownload,
}: FileViewerTabProps) {
  const file = useRemoteFile(sessionId, remotePath);
  const { content, loading, error, dirty, textContent, reload, updateText, save } = file;
  const { undecodable, saveError, pendingReplace, confirmReplace, cancelReplace } = file;
  const { pendingReadOnly, confirmReadOnly, cancelReadOnly } = file;

  const onDirty = useLatest(onDirtyChange);
  useEffect(() => onDirty.current?.(dirty), [dirty, onDirty]);

  const latest = useLatest({ dirty, save });
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.code !== 'KeyS') return;
      e.preventDefault();
      e.stopPropagation();
      // A failure shows above the editor.
      if (latest.current.dirty) latest.current.save().catch(() => {});
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active, latest]);

  const download = onDownload && (
    <ActionButton onClick={() => onDownload(remotePath)}>
      <Download size={14} /> 다운로드
    </ActionButton>
  );

  if (loading)
    return (
      <Screen
        icon={LoaderCircle}
        spin
        color="var(--text-tertiary)"
        text="파일 로드 중..."
        textColor="var(--text-secondary)"
      />
    );
  if (error) {
    const tooLarge = error.includes(TOO_LARGE);
    return tooLarge ? (
      <Screen
        icon={CircleAlert}
        color="var(--text-tertiary)"
        text={error}
        textColor="var(--text-secondary)"
      >
        {download}
      </Screen>
    ) : (
      <Screen
        icon={CircleAlert}
        color="var(--status-danger)"
        text={error}
        textColor="var(--status-danger)"
      >
        <ActionButton onClick={reload}>다시 시도</ActionButton>
      </Screen>
    );
  }
  if (fileType === 'binary' || !content)
    return (
      <Screen
        icon={FileX}
        color="var(--text-tertiary)"
        text="바이너리 파일은 뷰어를 지원하지 않습니다"
        textColor="var(--text-secondary)"
      >
        {download}
      </Screen>
    );

  const editor = { textContent, onChange: updateText, onSave: save, dirty };
  const editing = (view: ReactNode) => (
    <div className="flex h-full flex-col">
      {undecodable > 0 && (
        <p
          data-encoding-notice
          className="m-0 border-b border-(--agent-request-border) bg-(--agent-request-bg) px-3 py-1.5 text-xs text-(--text-primary)"
        >
          <span className="mr-1 text-(--status-warning)">⚠</span>
          {notUtf8Text(undecodable)}
        </p>
      )}
      {saveError && (
        <div className="border-b border-(--agent-denied-border) bg-(--agent-denied-bg) px-3 py-1.5">
          <FailureLine text={saveError} />
        </div>
      )}
      <div className="min-h-0 flex-1">{view}</div>
      <ConfirmDialog
        open={pendingReplace !== null}
        title="UTF-8이 아닌 바이트"
        message={replaceQuestion(pendingReplace ?? 0)}
        actions={[
          { label: '취소', style: 'ghost', action: cancelReplace },
          {
            label: '바꾸어 저장',
            style: 'danger',
            action: () => void confirmReplace().catch(() => {}),
          },
        ]}
        onClose={cancelReplace}
      />
      <ConfirmDialog
        open={pendingReadOnly}
        title="읽기 전용 파일"
        message={READ_ONLY_QUESTION}
        actions={[
          { label: '취소', style: 'ghost', action: cancelReadOnly },
          {
            label: '그래도 저장',
            style: 'danger',
            action: () => void confirmReadOnly().catch(() => {}),
          },
        ]}
        onClose={cancelReadOnly}
      />
    </div>
  );
  switch (fileType) {
    case 'text':
      return editing(<TextFileEditor {...editor} remotePath={remotePath} />);
    case 'markdown':
      return editing(<MarkdownEditor {...editor} />);
    case 'svg':
      return editing(<SvgEditor {...editor} />);
    case 'image':
      return (
        <ImageViewer data={content.data} mimeType={content.mime_type} remotePath={remotePath} />
      );
    case 'pdf':
      return <PdfViewer data={content.data} />;
  }
}
