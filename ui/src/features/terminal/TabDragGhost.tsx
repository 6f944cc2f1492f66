import type { Point } from './tabDrag';

/** The label that follows the pointer during a tab drag; accent-styled where a release tears off. */
export function TabDragGhost({
  label,
  position,
  isOutside,
}: {
  label: string;
  position: Point;
  isOutside: boolean;
}) {
  return (
    <div
      data-tab-drag-ghost={isOutside ? 'outside' : 'inside'}
      className="rounded-md text-xs font-medium whitespace-nowrap"
      style={{
        position: 'fixed',
        left: position.x + 12,
        top: position.y - 14,
        zIndex: 99999,
        pointerEvents: 'none',
        padding: '5px 14px',
        opacity: 0.92,
        background: isOutside ? 'var(--brand-accent)' : 'var(--bg-surface-elevated)',
        color: isOutside ? '#fff' : 'var(--text-primary)',
        border: `1px solid ${isOutside ? 'var(--brand-accent)' : 'var(--border-active)'}`,
        boxShadow: isOutside
          ? '0 8px 24px rgba(0,0,0,0.4), 0 0 0 1px var(--brand-accent)'
          : '0 4px 12px rgba(0,0,0,0.3)',
        transform: `scale(${isOutside ? 1.05 : 1})`,
        transition:
          'background-color 0.15s ease, color 0.15s ease, box-shadow 0.15s ease, transform 0.1s ease',
      }}
    >
      {label}
    </div>
  );
}
