export { bridge, connection, invoke, listen, outputFlow, windowLabel } from './bridge';
export type {
  ConnectionEvents,
  ConnectionStatus,
  EventHandler,
  InvokeArgs,
  OutputFlow,
  UnlistenFn,
} from './types';
export {
  getCurrentWindow,
  installDragRegions,
  DRAG_REGION_ATTRIBUTE,
  WINDOW_EVENTS,
  type CloseRequestedEvent,
  type CurrentWindow,
  type PhysicalSize,
  type ResizeDirection,
} from './window';
export * as dialog from './dialog';
export * as os from './os';
export * as shell from './shell';
export * as updater from './updater';
