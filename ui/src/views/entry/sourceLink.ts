// The source link check: only web and mail addresses become links, with
// white space and control characters removed first (as the engine's link
// check does for links inside documents).
const PLACEHOLDER_ORIGIN = 'https://placeholder.invalid/';

export function safeSourceUrl(address: string | null | undefined): string | null {
  if (!address) return null;
  // eslint-disable-next-line no-control-regex
  const cleaned = address.replace(/[\s\u0000-\u001f\u007f]/g, '');
  if (!cleaned) return null;
  let url: URL;
  try {
    url = new URL(cleaned, PLACEHOLDER_ORIGIN);
  } catch {
    return null;
  }
  return ['http:', 'https:', 'mailto:'].includes(url.protocol.toLowerCase()) ? url.href : null;
}
