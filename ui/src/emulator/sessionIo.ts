// A view's way to its session through the native commands.
import * as api from '../api';
import type { TerminalIo } from './types';

export const sessionApiIo: TerminalIo = {
  write: (sessionId, data) => api.sessionWrite(sessionId, data),
  answer: (sessionId, data) => api.sessionAnswer(sessionId, data),
  claimAnswers: (sessionId) => api.sessionClaimAnswers(sessionId),
  resize: (sessionId, cols, rows) => api.sessionResize(sessionId, cols, rows),
};
