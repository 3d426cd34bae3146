import { inHost, openLegalWindow, openUrl } from '../bridge';
import { getServiceBaseUrl, privacyUrl, termsUrl } from '../core/serviceUrl';

const EXTERNAL = /^(https?|mailto):/i;

export interface LinkDeps {
  inHost: () => boolean;
  serviceBaseUrl: () => Promise<string>;
  openLegalWindow: (label: string, url: string, title: string) => Promise<unknown>;
  openUrl: (url: string) => Promise<unknown>;
  openInBrowser: (url: string) => void;
}

const defaultDeps: LinkDeps = {
  inHost,
  serviceBaseUrl: getServiceBaseUrl,
  openLegalWindow,
  openUrl,
  openInBrowser: (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
};

async function openExternal(address: string, deps: LinkDeps): Promise<void> {
  const host = deps.inHost();
  if (host) {
    const base = await deps.serviceBaseUrl();
    const legal =
      address === termsUrl(base)
        ? { label: 'legal-terms', title: 'Brimvale · 服务条款' }
        : address === privacyUrl(base)
          ? { label: 'legal-privacy', title: 'Brimvale · 隐私政策' }
          : null;
    if (legal) {
      await deps.openLegalWindow(legal.label, `${address}?embed=1`, legal.title);
      return;
    }
    await deps.openUrl(address);
    return;
  }
  deps.openInBrowser(address);
}

/**
 * Takes over clicks on web and mail links before any view sees them, so the
 * page itself never navigates away. Returns the function that removes it.
 */
export function installLinkInterception(doc: Document = document, deps: LinkDeps = defaultDeps): () => void {
  const onClick = (event: MouseEvent) => {
    if (event.defaultPrevented) return;
    const target = event.target;
    if (!(target instanceof Element)) return;
    const link = target.closest('a[href]');
    if (!link) return;
    // The attribute as written: the resolved href of a relative link would
    // carry the page's own scheme and host.
    const address = (link.getAttribute('href') ?? '').trim();
    if (!EXTERNAL.test(address)) return;
    event.preventDefault();
    event.stopPropagation();
    openExternal(address, deps).catch((err) => {
      console.error('[links] could not open', address, err);
    });
  };
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}
