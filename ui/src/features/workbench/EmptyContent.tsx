/** The content area while no tab is open. */
export function EmptyContent() {
  return (
    <div className="flex h-full w-full items-center justify-center bg-(--bg-terminal) text-sm text-(--text-tertiary)">
      세션을 선택하거나 새로 만드세요
    </div>
  );
}
