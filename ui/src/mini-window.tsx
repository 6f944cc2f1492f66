import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { MiniWindowApp } from './MiniWindowApp';
import { bridge, getCurrentWindow, installDragRegions } from './ipc';
import './styles/index.css';

// Connect first: in a browser this takes the one-time secret out of the URL.
bridge();
installDragRegions(document, () => getCurrentWindow().startDragging());

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MiniWindowApp />
  </StrictMode>,
);
