import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installLinkInterception, type LinkDeps } from './externalLinks';

const BASE = 'http://127.0.0.1:3000';

let deps: { [K in keyof LinkDeps]: ReturnType<typeof vi.fn> };
let remove: () => void;
let pageHandler: ReturnType<typeof vi.fn>;

function setup(inHost: boolean) {
  deps = {
    inHost: vi.fn(() => inHost),
    serviceBaseUrl: vi.fn(async () => BASE),
    openLegalWindow: vi.fn(async () => null),
    openUrl: vi.fn(async () => null),
    openInBrowser: vi.fn(),
  };
  remove = installLinkInterception(document, deps as unknown as LinkDeps);
}

/** Clicks a link holding a span, as a user would; answers whether the page kept the default. */
async function click(href: string, init: MouseEventInit = {}) {
  const a = document.createElement('a');
  a.setAttribute('href', href);
  a.target = '_blank';
  const inner = document.createElement('span');
  inner.textContent = 'link';
  a.append(inner);
  a.addEventListener('click', pageHandler);
  document.body.append(a);
  const kept = inner.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
  await Promise.resolve();
  await Promise.resolve();
  a.remove();
  return kept;
}

beforeEach(() => {
  pageHandler = vi.fn();
});
afterEach(() => remove());

describe('external link interception', () => {
  it.each([
    ['terms', `${BASE}/terms`, 'legal-terms', 'Brimvale · 服务条款'],
    ['privacy', `${BASE}/privacy`, 'legal-privacy', 'Brimvale · 隐私政策'],
  ])('opens the %s page in its legal window', async (_page, href, label, title) => {
    setup(true);
    expect(await click(href)).toBe(false);
    expect(deps.openLegalWindow).toHaveBeenCalledWith(label, `${href}?embed=1`, title);
    expect(deps.openUrl).not.toHaveBeenCalled();
    expect(pageHandler).not.toHaveBeenCalled();
  });

  it.each([
    ['another https page', 'https://example.com/a?b=1', {}],
    ['a page of the service that is not legal', `${BASE}/terms/extra`, {}],
    ['an upper-case mail link', 'MAILTO:support@brimvale.app', {}],
    ['a Ctrl-click', 'https://example.com/', { ctrlKey: true }],
    ['a Shift-click', 'https://example.com/', { shiftKey: true }],
    ['an Alt-click', 'https://example.com/', { altKey: true }],
    ['a Meta-click', 'https://example.com/', { metaKey: true }],
  ])('hands %s to the system handler', async (_case, href, init) => {
    setup(true);
    expect(await click(href, init)).toBe(false);
    expect(deps.openUrl).toHaveBeenCalledWith(href);
    expect(deps.openLegalWindow).not.toHaveBeenCalled();
    expect(pageHandler).not.toHaveBeenCalled();
  });

  it.each(['/register', 'tel:+4912345', 'javascript:void(0)', '#top'])('leaves %s to the page', async (href) => {
    setup(true);
    expect(await click(href)).toBe(true);
    expect(pageHandler).toHaveBeenCalledTimes(1);
    expect(deps.openUrl).not.toHaveBeenCalled();
    expect(deps.openLegalWindow).not.toHaveBeenCalled();
  });

  it('leaves a click that something before it already handled', async () => {
    setup(true);
    const early = (e: Event) => e.preventDefault();
    window.addEventListener('click', early, true);
    try {
      await click('https://example.com/');
    } finally {
      window.removeEventListener('click', early, true);
    }
    expect(deps.openUrl).not.toHaveBeenCalled();
    expect(pageHandler).toHaveBeenCalledTimes(1);
  });

  it('opens even the terms page in a new browser window outside the host', async () => {
    setup(false);
    expect(await click(`${BASE}/terms`)).toBe(false);
    expect(deps.openInBrowser).toHaveBeenCalledWith(`${BASE}/terms`);
    expect(deps.openLegalWindow).not.toHaveBeenCalled();
    expect(deps.openUrl).not.toHaveBeenCalled();
  });
});
