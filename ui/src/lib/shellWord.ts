// A path typed at a shell prompt as one word, read alike by every login shell.

// Characters a POSIX shell reads literally as part of one word.
const SHELL_SAFE = /^[A-Za-z0-9_\-./:@%+=,]+$/;
// C0, DEL and C1: the terminal or the line editor would act on them.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

// Read apart by the login shells inside single quotes: fish takes a backslash there as an
// escape (so \' would end the quotes), csh and tcsh take "!" as a history reference.
const UNLIKE_IN_QUOTES = /[\\!]/;

const singleQuoted = (s: string) => `'${s.replaceAll("'", `'\\''`)}'`;

/**
 * The text typed at the prompt for an uploaded file: the path as one shell word that sh, bash,
 * zsh, fish and csh read alike (a leading "~/" stays outside the quotes so it still expands), or
 * null when no such word exists: control characters, a backslash or "!".
 */
export function shellWordForPath(path: string): string | null {
  if (path === '' || CONTROL.test(path) || UNLIKE_IN_QUOTES.test(path)) return null;
  if (SHELL_SAFE.test(path)) return path;
  if (path.startsWith('~/')) {
    const rest = path.slice(2);
    return rest === '' || SHELL_SAFE.test(rest) ? path : `~/${singleQuoted(rest)}`;
  }
  return singleQuoted(path);
}
