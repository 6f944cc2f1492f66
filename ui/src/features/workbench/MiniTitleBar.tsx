import { useWindowChrome } from './useWindowChrome';
import { isMac } from '../../lib/platform';
import { DRAG_REGION_ATTRIBUTE, getCurrentWindow } from '../../ipc';
import { CloseIcon, MaximizeIcon, MinimizeIcon, WindowButton } from './WindowButtons';

const logFailure = (what: string) => (err: unknown) => console.error(`${what}:`, err);

function MergeIcon() {
  return (
    <svg
      width="14"
      height="14"
      viewBox="0 0 14 14"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.2"
    >
      <rect x="1" y="1" width="12" height="12" rx="1" />
      <polyline points="5,4 5,9 10,9" />
      <line x1="5" y1="9" x2="11" y2="3" />
    </svg>
  );
}

export function MiniTitleBar({
  title,
  canMerge,
  onMergeToMain,
  onClose,
}: {
  title: string;
  canMerge: boolean;
  onMergeToMain: () => void;
  onClose?: () => void;
}) {
  const { maximized, focused } = useWindowChrome();
  const win = getCurrentWindow();
  const dragRegion = { [DRAG_REGION_ATTRIBUTE]: '' };
  return (
    <div
      data-mini-title-bar=""
      className="flex h-8 shrink-0 items-stretch select-none"
      style={{
        background: 'var(--bg-titlebar, #1e1e1e)',
        color: focused ? 'var(--text-titlebar, #ccc)' : 'var(--text-titlebar-inactive, #888)',
      }}
    >
      {isMac && <div className="w-[78px] shrink-0" />}
      <div
        {...dragRegion}
        className="flex min-w-0 flex-1 items-center px-3"
        onDoubleClick={() => void win.toggleMaximize().catch(logFailure('창 최대화 실패'))}
      >
        <span className="pointer-events-none truncate text-xs">{title}</span>
      </div>
      {!isMac && (
        <div className="flex shrink-0">
          {canMerge && (
            <button
              type="button"
              tabIndex={-1}
              title="메인 창으로 병합"
              aria-label="메인 창으로 병합"
              className="flex h-full cursor-pointer items-center gap-1 border-0 bg-transparent px-2 text-inherit hover:bg-(--bg-titlebar-btn-hover,#333)"
              onClick={(e) => {
                e.stopPropagation();
                onMergeToMain();
              }}
            >
              <MergeIcon />
              <span className="text-[10px] opacity-80">병합</span>
            </button>
          )}
          <WindowButton
            label="최소화"
            width={36}
            onClick={() => void win.minimize().catch(logFailure('창 최소화 실패'))}
          >
            <MinimizeIcon />
          </WindowButton>
          <WindowButton
            label={maximized ? '이전 크기로 복원' : '최대화'}
            width={36}
            onClick={() => void win.toggleMaximize().catch(logFailure('창 최대화 실패'))}
          >
            <MaximizeIcon maximized={maximized} />
          </WindowButton>
          <WindowButton
            label="닫기"
            width={36}
            close
            onClick={() =>
              onClose ? onClose() : void win.close().catch(logFailure('창 닫기 실패'))
            }
          >
            <CloseIcon />
          </WindowButton>
        </div>
      )}
    </div>
  );
}
