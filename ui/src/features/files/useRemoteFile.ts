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
  reload: () => void;
  updateText: (text: string) => void;
  save: () => Promise<void>;
}

const EMPTY = decodeEditable(new Uint8Array());

export function useRemoteFile(sessionId: string, remotePath: string): RemoteFile {
  const [content, setContent] = useState<FileContent | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [textContent, setTextContent] = useState('');
  // The file as last read or written: a save keeps its bytes where the text still matches.
  const [saved, setSaved] = useState<EditableText>(EMPTY);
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

  const save = useCallback(async () => {
    const bytes = encodeEdited(savedRef.current, textRef.current);
    await api.writeRemoteFile(sessionId, remotePath, bytes);
    setSaved(decodeEditable(bytes));
  }, [sessionId, remotePath, textRef, savedRef]);

  return {
    content,
    loading,
    error,
    dirty: textContent !== saved.text,
    textContent,
    reload,
    updateText: setTextContent,
    save,
  };
}
