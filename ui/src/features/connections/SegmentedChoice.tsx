/** One of a few choices, as a row of buttons of which the chosen one is lit. */
export function SegmentedChoice<T extends string>({
  value,
  choices,
  onChange,
}: {
  value: T;
  choices: [T, string][];
  onChange: (v: T) => void;
}) {
  return (
    <div className="flex overflow-hidden rounded border border-(--border-default)">
      {choices.map(([v, label]) => (
        <button
          key={v}
          type="button"
          aria-pressed={value === v}
          className="flex-1 cursor-pointer px-2 py-1 text-xs"
          style={
            value === v
              ? { background: 'var(--brand-accent)', color: 'var(--text-inverse)' }
              : { background: 'transparent', color: 'var(--text-secondary)' }
          }
          onClick={() => onChange(v)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
