// The look every modal dialog shares: a dimmed full-window backdrop centring its box, and
// the text fields inside.
export const overlayClass = 'fixed inset-0 z-50 flex items-center justify-center';
export const overlayStyle = { background: 'rgba(0, 0, 0, 0.5)' };
export const inputClass =
  'w-full rounded border border-(--border-default) bg-(--bg-input) px-2 py-1.5 text-xs text-(--text-primary) outline-none focus:border-(--brand-accent) disabled:opacity-60';
