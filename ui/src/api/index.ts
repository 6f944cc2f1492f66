export * from './commands';
export * from './events';
export * from './uploads';
export type * from './types';
