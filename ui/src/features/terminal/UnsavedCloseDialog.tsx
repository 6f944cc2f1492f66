import { ConfirmDialog } from '../../shared/ConfirmDialog';
import type { TabClosing } from './useTabClosing';

/** The question before a file tab with unsaved changes closes. */
export function UnsavedCloseDialog({ closing }: { closing: TabClosing }) {
  return (
    <ConfirmDialog
      open={!!closing.pendingTab}
      title="저장하지 않은 변경사항"
      message="파일에 저장하지 않은 변경사항이 있습니다. 닫으시겠습니까?"
      actions={[
        { label: '취소', style: 'ghost', action: closing.keepPending },
        { label: '저장 안 함', style: 'danger', action: closing.closePending },
      ]}
      onClose={closing.keepPending}
    />
  );
}
