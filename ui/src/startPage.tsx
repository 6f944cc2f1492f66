import { StrictMode, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { bridge, getCurrentWindow, installDragRegions } from './ipc';
import { ModalStackProvider } from './shared/ModalStackProvider';
import { sessionOutput } from './emulator/outputRouter';
import './styles/index.css';

/** Starts a page of the program: its connection to the core first, then its React root. */
export function startPage(page: ReactNode) {
  // Connect first: in a browser this takes the one-time secret out of the URL.
  bridge();
  // From the start: a session's first output may come before its view.
  sessionOutput.start();
  installDragRegions(document, () => getCurrentWindow().startDragging());

  // Below the provider, every dialog knows which one is on top (Escape) and the shortcuts know
  // whether one is open.
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <ModalStackProvider>{page}</ModalStackProvider>
    </StrictMode>,
  );
}
