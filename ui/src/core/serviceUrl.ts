import { inHost, serviceBaseUrl } from '../bridge';
import { DEV_SERVICE_BASE_URL } from './config';

let cached: Promise<string> | null = null;

function trimSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

/** The service base URL without a trailing slash, asked of the host once. */
export function getServiceBaseUrl(): Promise<string> {
  if (!cached) {
    cached = inHost()
      ? serviceBaseUrl().then(
          (url) => trimSlash(url),
          (err) => {
            console.error('[auth] service base URL unavailable:', err);
            cached = null;
            return DEV_SERVICE_BASE_URL;
          },
        )
      : Promise.resolve(DEV_SERVICE_BASE_URL);
  }
  return cached;
}

export const termsUrl = (base: string) => `${base}/terms`;
export const privacyUrl = (base: string) => `${base}/privacy`;

/** Forgets the cached value (tests). */
export function resetServiceBaseUrl(): void {
  cached = null;
}
