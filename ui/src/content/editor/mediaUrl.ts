// Stored documents hold media references ("media/<hash>.<ext>"); the editing
// area shows them by display address. Both directions live here so a
// reference never turns into an address inside a saved document.

export interface MediaPrefix {
  /** "file://" + library folder + "/". */
  file: string;
  /** The display address of the library folder + "/", percent-encoded when `encoded`. */
  display: string;
  encoded: boolean;
}

let prefix: MediaPrefix = { file: '', display: '', encoded: false };

export function setMediaPrefix(next: MediaPrefix): void {
  prefix = next;
}

const PASS_THROUGH = ['file:', 'http:', 'https:', 'data:', 'blob:'];

export function resolveImageUrl(value: string): string {
  if (PASS_THROUGH.some((scheme) => value.startsWith(scheme)) || !value.startsWith('media/')) return value;
  if (!prefix.display) return value;
  return prefix.display + (prefix.encoded ? encodeURIComponent(value) : value);
}

/** The value an image in the editing area stands for. */
export function imageReference(src: string, relativePath: string | null): string {
  if (relativePath) return relativePath;
  for (const start of [prefix.file, prefix.display]) {
    if (start && src.startsWith(start)) {
      const rest = src.slice(start.length);
      return start === prefix.display && prefix.encoded ? decodeURIComponent(rest) : rest;
    }
  }
  return src;
}
