/** The 36 × 20 px switch shared by the relay row and the server dialog. */
export function Switch({
  checked,
  label,
  onClick,
}: {
  checked: boolean;
  label?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={onClick}
      className="relative h-5 w-9 shrink-0 cursor-pointer rounded-full p-0 transition-colors"
      style={{ background: checked ? 'var(--brand-accent)' : 'var(--border-strong)' }}
    >
      <span
        className="absolute top-0.5 h-4 w-4 rounded-full bg-[#FFFFFF] transition-all"
        style={{ left: checked ? 18 : 2 }}
      />
    </button>
  );
}
