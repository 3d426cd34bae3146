// Typed calls of the host's update operations and the engine's update state.
import { invoke, invokeTracked, onEvent } from '../../bridge';

export interface UpdateOffer {
  version: string;
  body?: string | null;
  currentVersion?: string;
  date?: string | null;
}

export interface ClientConfig {
  min_supported_version?: string;
}

export type InstallAt = 'now' | 'quit';

export type UpdateProgress =
  | { callId?: string; event: 'Started'; contentLength?: number | null }
  | { callId?: string; event: 'Progress'; chunkLength: number }
  | { callId?: string; event: 'Finished' };

export const appVersion = () => invoke<string>('appVersion');

export const clientConfig = () => invoke<ClientConfig>('clientConfig');

export const updateInstallId = () => invoke<string>('updateInstallId');

export const recordUpdateOffer = (version: string) => invoke<null>('recordUpdateOffer', { version });

/** The host adds the bearer token itself when `withAuth` is set and someone is signed in. */
export const checkUpdate = (headers: Record<string, string>) =>
  invoke<UpdateOffer | null>('checkUpdate', { headers, withAuth: true });

export const restartApp = () => invoke<null>('restartApp');

/** Downloads, verifies and installs; `progress` sees only this call's events. */
export async function downloadAndInstallUpdate(
  version: string,
  installAt: InstallAt,
  progress: (event: UpdateProgress) => void,
): Promise<void> {
  let ownId: string | null = null;
  const off = onEvent<UpdateProgress | null>('update-progress', (detail) => {
    if (detail && ownId !== null && detail.callId === ownId) progress(detail);
  });
  try {
    await invokeTracked<null>('downloadAndInstallUpdate', { version, installAt }, (id) => {
      ownId = id;
    });
  } finally {
    off();
  }
}
