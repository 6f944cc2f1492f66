/** What is wrong with a form field, under it; nothing while it is fine. */
export function FieldError({ name, error }: { name: string; error?: string | null }) {
  if (!error) return null;
  return (
    <p data-field-error={name} className="-mt-2 mb-0 text-[11px] text-(--status-danger)">
      {error}
    </p>
  );
}

/** Why the last thing a form or dialog asked for failed; nothing while there is no failure. */
export function FailureLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" data-form-error className="m-0 text-xs break-words text-(--status-danger)">
      {text}
    </p>
  );
}
