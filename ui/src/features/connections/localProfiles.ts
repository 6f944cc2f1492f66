// Drafts of the local profile dialog and how a profile reads in its list.

import type { LocalProfile } from '../../api/types';

export const newLocalDraft = (): LocalProfile => ({ id: '', name: '', env_overrides: {} });

/** Sets or clears an optional path of a draft: an empty text removes the member. */
export function withPath(
  draft: LocalProfile,
  key: 'shell_path' | 'working_directory',
  value: string,
): LocalProfile {
  const out = { ...draft };
  if (value) out[key] = value;
  else delete out[key];
  return out;
}

export const canSaveDraft = (draft: LocalProfile | null) => !!draft && draft.name.trim() !== '';

/** The record saved for a draft: a new one gets its id here; the name is kept as typed. */
export const draftToSave = (draft: LocalProfile, newId: () => string): LocalProfile =>
  draft.id ? draft : { ...draft, id: newId() };

export const localProfileSummary = (p: LocalProfile) =>
  `${p.shell_path || '기본 셸'} · ${p.working_directory || '홈 디렉토리'}`;
