// The checks the connection forms make before they send anything: each answers the text the
// form shows under the field, or null when the field is fine. The core's own refusals ("invalid
// value: integer `70000`, expected u16") are not for users to read.

export const PORT_RANGE_TEXT = '포트는 1에서 65535 사이의 숫자여야 합니다';

/** A TCP port typed as text: digits only, 1 to 65535. */
export function portError(text: string): string | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return t === '' ? '포트를 입력하세요' : PORT_RANGE_TEXT;
  const n = Number(t);
  return n >= 1 && n <= 65535 ? null : PORT_RANGE_TEXT;
}

/** A host name or address: something to connect to, without blanks inside. */
export function hostError(text: string): string | null {
  const t = text.trim();
  if (t === '') return '호스트를 입력하세요';
  return /\s/.test(t) ? '호스트 이름에 공백이 들어갈 수 없습니다' : null;
}

/** A field that must not be left empty (or blank), named in the text. */
export const requiredError = (text: string, what: string): string | null =>
  text.trim() === '' ? `${what}${objectParticle(what)} 입력하세요` : null;

// "을" after a final consonant, "를" after a vowel (or anything that is not Hangul).
function objectParticle(word: string): string {
  const last = word.charCodeAt(word.length - 1);
  if (last < 0xac00 || last > 0xd7a3) return '를';
  return (last - 0xac00) % 28 === 0 ? '를' : '을';
}

/** A port field whose text passed portError, as the number it holds. */
export const portNumber = (text: string) => Number(text.trim());

/** Field name to its complaint; a form with none may be sent. */
export type FieldErrors<K extends string> = Partial<Record<K, string>>;

/** Only the fields that have something to say. */
export function collectErrors<K extends string>(checks: Record<K, string | null>): FieldErrors<K> {
  const out: FieldErrors<K> = {};
  for (const key of Object.keys(checks) as K[]) {
    const error = checks[key];
    if (error) out[key] = error;
  }
  return out;
}

export const hasErrors = (errors: object) => Object.keys(errors).length > 0;
