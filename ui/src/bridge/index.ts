// The one typed client of the engine and the host. Views call these functions;
// nothing else in the page talks to the bridge.
import { BridgeClient } from './client';
import type { CommandName, EventName } from './commands';
import { hostChannelPresent, openQtChannel, type HostGlobals, type Transport } from './transport';

export { BridgeError, isApiException, isNetworkError } from './client';
export type { WireError } from './client';
export type { Transport } from './transport';

let client = new BridgeClient();

/** Replaces the client with a fresh one on the given transport (tests, embedding). */
export function installTransport(transport: Transport | null): BridgeClient {
  client = new BridgeClient();
  if (transport) client.connect(transport);
  return client;
}

/** Connects to the host's QWebChannel; outside the host every call fails as a network error. */
export function connectToHost(win: Window = window): void {
  const globals = win as unknown as HostGlobals;
  const target = client;
  const attempt = () =>
    openQtChannel(
      globals,
      (transport) => target.connect(transport),
      (reason) => target.markUnavailable(reason),
    );
  if (attempt()) return;
  // The host may inject its scripts late; give it until the page has loaded.
  if (win.document.readyState === 'complete') {
    target.markUnavailable('not running inside the desktop host');
    return;
  }
  win.addEventListener(
    'load',
    () => {
      if (!attempt()) target.markUnavailable('not running inside the desktop host');
    },
    { once: true },
  );
}

/** Whether the page runs inside the desktop host (so host commands exist). */
export function inHost(): boolean {
  return client.connected || hostChannelPresent(window as unknown as HostGlobals);
}

export function invoke<T>(name: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  return client.invoke<T>(name, args);
}

/** Like invoke; `started` receives the call id that the call's progress events carry. */
export function invokeTracked<T>(name: CommandName, args: Record<string, unknown>, started: (callId: string) => void): Promise<T> {
  return client.invoke<T>(name, args, started);
}

export function onEvent<D = unknown>(name: EventName, handler: (detail: D) => void): () => void {
  return client.onEvent<D>(name, handler);
}

// ---- engine commands ----

export interface User {
  id: string;
  email?: string;
  nickname?: string | null;
  [key: string]: unknown;
}

export type BootStage = 'login' | 'restore' | 'ready';

export interface BootAnswer {
  stage: BootStage;
  user: User | null;
}

export type Settings = Record<string, unknown>;

export const boot = () => invoke<BootAnswer>('boot');

export const signIn = (email: string, password: string) =>
  invoke<null>('signIn', { email, password });

export const register = (email: string, password: string, nickname?: string) =>
  invoke<null>('register', nickname === undefined ? { email, password } : { email, password, nickname });

export const currentUser = () => invoke<User | null>('currentUser');

export const getSettings = () => invoke<Settings>('getSettings');

export const updateLlmSettings = (patch: Record<string, unknown>) =>
  invoke<Settings>('updateLlmSettings', patch);

export const updateBackupSettings = (patch: Record<string, unknown>) =>
  invoke<Settings>('updateBackupSettings', patch);

export const setLibraryPath = (path: string | null) => invoke<unknown>('setLibraryPath', { path });

export const storeByokKey = (apiKey: string) => invoke<null>('storeByokKey', { apiKey });

export const loadByokKey = () => invoke<string | null>('loadByokKey');

export const clearByokKey = () => invoke<null>('clearByokKey');

export const hasByokKeyMarker = () => invoke<boolean>('hasByokKeyMarker');

// ---- host commands ----

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export const openLegalWindow = (label: string, url: string, title: string) =>
  invoke<null>('open_legal_window', { label, url, title });

export const openUrl = (url: string) => invoke<null>('openUrl', { url });

export const appVersion = () => invoke<string>('appVersion');

export const messageBox = (message: string) => invoke<null>('messageBox', { message });

export const confirmBox = async (message: string): Promise<boolean> =>
  (await invoke<boolean>('confirmBox', { message })) === true;

export const openDialog = (options: OpenDialogOptions = {}) =>
  invoke<string | string[] | null>('openDialog', { ...options });

export const saveDialog = (options: SaveDialogOptions = {}) =>
  invoke<string | null>('saveDialog', { ...options });

export const localFileUrl = (path: string) => invoke<string>('localFileUrl', { path });

export const serviceBaseUrl = () => invoke<string>('serviceBaseUrl');
