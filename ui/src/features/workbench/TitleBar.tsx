import { useRef, type ReactNode } from 'react';
import appIcon from '../../assets/app-icon-32.png?inline';
import { useWindowChrome } from './useWindowChrome';
import { isMac } from '../../lib/platform';
import { getCurrentWindow } from '../../ipc';
import { CloseIcon, MaximizeIcon, MinimizeIcon, WindowButton } from './WindowButtons';

export const DOUBLE_PRESS_MS = 300;

/**
 * A press on the title area: a second press within 300 ms of the previous one toggles maximize
 * (and forgets it, so a third quick press drags again); any other press starts a window drag.
 * The times are the presses' own, not when the page got to them: a busy page (drawing a window
 * just maximized) may take the second press of a double click well after the first.
 */
export function titlePress(now: number, previous: number): { maximize: boolean; previous: number } {
  if (now - previous < DOUBLE_PRESS_MS) return { maximize: true, previous: -Infinity };
  return { maximize: false, previous: now };
}

const logFailure = (what: string) => (err: unknown) => console.error(`${what}:`, err);

export function TitleBar({
  menuBar,
  commandPalette,
}: {
  menuBar: ReactNode;
  commandPalette: ReactNode;
}) {
  const { maximized, focused } = useWindowChrome();
  const lastPress = useRef(-Infinity);
  const win = getCurrentWindow();
  const color = focused ? 'var(--text-titlebar)' : 'var(--text-titlebar-inactive)';

  const onAreaPress = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const press = titlePress(e.timeStamp, lastPress.current);
    lastPress.current = press.previous;
    if (press.maximize) win.toggleMaximize().catch(logFailure('창 최대화 실패'));
    else win.startDragging().catch(logFailure('창 이동 실패'));
  };

  return (
    <div
      data-title-bar=""
      className="flex h-[35px] shrink-0 items-stretch bg-(--bg-titlebar) select-none"
      style={{ color }}
    >
      {isMac ? (
        <>
          <div className="w-[78px] shrink-0" />
          <span
            className="self-center px-1 text-xs font-medium"
            style={{ opacity: focused ? 0.7 : 0.4 }}
          >
            Nuvrel
          </span>
        </>
      ) : (
        <>
          <div
            className="pointer-events-none flex shrink-0 items-center px-2.5"
            style={{ opacity: focused ? 1 : 0.5 }}
          >
            <img src={appIcon} alt="Nuvrel" width={16} height={16} />
          </div>
          {menuBar}
        </>
      )}
      <div
        data-title-area=""
        className="flex min-w-0 flex-1 cursor-default items-center justify-center"
        onMouseDown={onAreaPress}
      >
        {commandPalette}
      </div>
      {!isMac && (
        <div className="flex shrink-0">
          <WindowButton
            label="최소화"
            width={46}
            onClick={() => void win.minimize().catch(logFailure('창 최소화 실패'))}
          >
            <MinimizeIcon />
          </WindowButton>
          <WindowButton
            label={maximized ? '이전 크기로 복원' : '최대화'}
            width={46}
            onClick={() => void win.toggleMaximize().catch(logFailure('창 최대화 실패'))}
          >
            <MaximizeIcon maximized={maximized} />
          </WindowButton>
          <WindowButton
            label="닫기"
            width={46}
            close
            onClick={() => void win.close().catch(logFailure('창 닫기 실패'))}
          >
            <CloseIcon />
          </WindowButton>
        </div>
      )}
    </div>
  );
}
