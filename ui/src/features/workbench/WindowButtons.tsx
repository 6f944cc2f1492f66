import { useState, type ReactNode } from 'react';

// The window buttons of both title bars: minimize, maximize or restore, close.

export function MinimizeIcon() {
  return (
    <svg width="10" height="1" viewBox="0 0 10 1">
      <rect width="10" height="1" fill="currentColor" />
    </svg>
  );
}

export function MaximizeIcon({ maximized }: { maximized: boolean }) {
  return maximized ? (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor">
      <rect x="2.5" y="0.5" width="7" height="7" strokeWidth="1" />
      <rect
        x="0.5"
        y="2.5"
        width="7"
        height="7"
        strokeWidth="1"
        style={{ fill: 'var(--bg-titlebar)' }}
      />
    </svg>
  ) : (
    <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor">
      <rect x="0.5" y="0.5" width="9" height="9" strokeWidth="1" />
    </svg>
  );
}

export function CloseIcon() {
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" stroke="currentColor" strokeWidth="1.2">
      <line x1="0" y1="0" x2="10" y2="10" />
      <line x1="10" y1="0" x2="0" y2="10" />
    </svg>
  );
}

export function WindowButton({
  label,
  width,
  close,
  onClick,
  children,
}: {
  label: string;
  width: number;
  close?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  const [hover, setHover] = useState(false);
  const hoverBg = close
    ? 'var(--bg-titlebar-close-hover, #e81123)'
    : 'var(--bg-titlebar-btn-hover, #333)';
  return (
    <button
      type="button"
      tabIndex={-1}
      aria-label={label}
      className="flex h-full cursor-pointer items-center justify-center border-0 p-0"
      style={{
        width,
        background: hover ? hoverBg : 'transparent',
        color: hover && close ? '#FFFFFF' : 'inherit',
      }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
