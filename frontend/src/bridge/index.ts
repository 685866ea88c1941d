export * from './commands';
export { invoke, listen, subscribe, windowLabel, type Unlisten } from './ipc';
export { waitForAppReady, probeAppReady, READY_TIMEOUT_MESSAGE } from './readiness';
export { currentWindow, type Monitor, type ResizeDirection } from './window';
export type * from './types';
