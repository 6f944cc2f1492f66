import { useCallback, useEffect, useState } from 'react';
import { errorMessage } from '../../lib/sessions';

export interface StoredProfiles<T> {
  profiles: T[];
  /** Until the first list has come (or failed). */
  loading: boolean;
  /** Why the last save or deletion failed; null when it did not. */
  failure: string | null;
  setFailure: (text: string | null) => void;
  /** Reads the list again. */
  load: () => Promise<void>;
  /** Deletes one; the list is read again and `onChanged` told, or the failure is said. */
  remove: (profile: T) => Promise<void>;
}

/**
 * The stored profiles a dialog lists, read when it mounts: deleting one reads the list again
 * and tells the owner; a failed deletion says why and leaves the list as it was. `list` and
 * `onListFailure` are the same functions on every render (module functions).
 */
export function useStoredProfiles<T extends { id: string }>(
  list: () => Promise<T[]>,
  deleteOne: (id: string) => Promise<unknown>,
  onChanged: () => void,
  onListFailure: (err: unknown) => void,
): StoredProfiles<T> {
  const [profiles, setProfiles] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const [failure, setFailure] = useState<string | null>(null);

  const fetchList = useCallback(
    () =>
      list()
        .then(setProfiles, onListFailure)
        .finally(() => setLoading(false)),
    [list, onListFailure],
  );
  const load = () => {
    setLoading(true);
    return fetchList();
  };

  useEffect(() => {
    void fetchList();
  }, [fetchList]);

  const remove = async (profile: T) => {
    setFailure(null);
    try {
      await deleteOne(profile.id);
    } catch (err) {
      setFailure(`프로필 삭제 실패: ${errorMessage(err)}`);
      return;
    }
    await load();
    onChanged();
  };

  return { profiles, loading, failure, setFailure, load, remove };
}
