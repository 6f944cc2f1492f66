import { useCallback, useEffect, useRef, useState } from 'react';
import * as api from '../../api';
import type { FileContent } from '../../api';
import { decodeEditable, encodeEdited, type EditableText } from './editableText';
import { errorMessage } from '../../lib/sessions';
import { useLatest } from '../../shared/useLatest';

export interface RemoteFile {
  content: FileContent | null;
  loading: boolean;
  error: string | null;
  dirty: boolean;
  textContent: string;
  /** Sequences of the file that are not UTF-8 (each shown as U+FFFD); 0 for a UTF-8 file. */
  undecodable: number;
  /** The last save's failure, until the next save or edit. */
  saveError: string | null;
  /**
   * A save held back for the user's word: it would write this many sequences that were not
   * UTF-8 as U+FFFD. confirmReplace writes it, cancelReplace drops it.
   */
  pendingReplace: number | null;
  /** A save held back because the file is read-only: confirmReadOnly saves it anyway. */
  pendingReadOnly: boolean;
  reload: () => void;
  updateText: (text: string) => void;
  /** Writes the text; rejects when the write fails; stops at pendingReplace when it would replace. */
  save: () => Promise<void>;
  confirmReplace: () => Promise<void>;
  cancelReplace: () => void;
  confirmReadOnly: () => Promise<void>;
  cancelReadOnly: () => void;
}

const EMPTY = decodeEditable(new Uint8Array());

export function useRemoteFile(sessionId: string, remotePath: string): RemoteFile {
  const [content, setContent] = useState<FileContent | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [textContent, setTextContent] = useState('');
  // The file as last read or written: a save keeps its bytes where the text still matches.
  const [saved, setSaved] = useState<EditableText>(EMPTY);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [pendingReplace, setPendingReplace] = useState<number | null>(null);
  const [pendingReadOnly, setPendingReadOnly] = useState(false);
  // The save on its way: the next one waits for it, so saves of the file land in order.
  const inFlight = useRef<Promise<unknown> | null>(null);
  const readCounter = useRef(0);
  const textRef = useLatest(textContent);
  const savedRef = useLatest(saved);

  // A change of file shows the loading screen from the first render on.
  const key = `${sessionId}\n${remotePath}`;
  const [readKey, setReadKey] = useState(key);
  if (readKey !== key) {
    setReadKey(key);
    setLoading(true);
    setError(null);
  }

  const read = useCallback(() => {
    const read = ++readCounter.current;
    api.readRemoteFile(sessionId, remotePath).then(
      (reply) => {
        if (read !== readCounter.current) return;
        setContent(reply);
        if (reply.is_text) {
          const file = decodeEditable(reply.data);
          setTextContent(file.text);
          setSaved(file);
        }
        setLoading(false);
      },
      (err: unknown) => {
        if (read !== readCounter.current) return;
        setError(errorMessage(err));
        setLoading(false);
      },
    );
  }, [sessionId, remotePath]);
  // A reply arriving after unmount or a change of file is dropped.
  const dropPending = useCallback(() => {
    readCounter.current++;
  }, []);

  useEffect(() => {
    read();
    return dropPending;
  }, [read, dropPending]);

  const reload = useCallback(() => {
    setLoading(true);
    setError(null);
    read();
  }, [read]);

  const write = useCallback(
    async (bytes: Uint8Array, replaceReadOnly = false) => {
      setSaveError(null);
      const send = () => api.writeRemoteFile(sessionId, remotePath, bytes, replaceReadOnly);
      const previous = inFlight.current;
      const writing = previous ? previous.then(send) : send();
      const settled = writing.then(
        () => {},
        () => {},
      );
      inFlight.current = settled;
      void settled.then(() => {
        if (inFlight.current === settled) inFlight.current = null;
      });
      try {
        await writing;
      } catch (err) {
        const text = errorMessage(err);
        if (text === api.READ_ONLY_QUESTION) {
          setPendingReadOnly(true);
          return;
        }
        setSaveError(`파일 저장 실패: ${text}`);
        throw err;
      }
      setSaved(decodeEditable(bytes));
    },
    [sessionId, remotePath],
  );

  // Bytes the user did not edit are never changed without asking.
  const save = useCallback(async () => {
    const edit = encodeEdited(savedRef.current, textRef.current);
    if (edit.replaced > 0) {
      setPendingReplace(edit.replaced);
      return;
    }
    await write(edit.bytes);
  }, [write, textRef, savedRef]);

  const confirmReplace = useCallback(async () => {
    setPendingReplace(null);
    await write(encodeEdited(savedRef.current, textRef.current).bytes);
  }, [write, textRef, savedRef]);
  const cancelReplace = useCallback(() => setPendingReplace(null), []);

  const confirmReadOnly = useCallback(async () => {
    setPendingReadOnly(false);
    await write(encodeEdited(savedRef.current, textRef.current).bytes, true);
  }, [write, textRef, savedRef]);
  const cancelReadOnly = useCallback(() => setPendingReadOnly(false), []);

  const updateText = useCallback((text: string) => {
    setTextContent(text);
    setSaveError(null);
  }, []);

  return {
    content,
    loading,
    error,
    dirty: textContent !== saved.text,
    textContent,
    undecodable: saved.undecodable,
    saveError,
    pendingReplace,
    pendingReadOnly,
    reload,
    updateText,
    save,
    confirmReplace,
    cancelReplace,
    confirmReadOnly,
    cancelReadOnly,
  };
}
