// The window, its embedded page and the host's own rules, with no service.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp } from '../lib/harness.mjs';

let app;
before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

test('without a session the page lands on sign-in whatever path was opened', async () => {
  const { page } = app;
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/login');
  await page.goto('brimvale://app/entry/some-entry');
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/login');
  assert.equal(await page.title(), 'Brimvale · 桌面版');
  // The version comes from the host over the bridge.
  await page.getByText(/^v1\.2\.1 · \d{4} · Made with/).waitFor();
});

test('every page carries the security policy first in its head', async () => {
  const { page } = app;
  const policy = await page.evaluate(() => {
    const first = document.head.firstElementChild;
    return first?.getAttribute('http-equiv') === 'Content-Security-Policy' ? first.getAttribute('content') : null;
  });
  assert.ok(policy, 'no policy meta element first in <head>');
  assert.match(policy, /default-src 'self'/);
  assert.match(policy, /script-src 'self' 'wasm-unsafe-eval' 'sha256-[A-Za-z0-9+/=]+'/);
  assert.match(policy, /object-src 'none'/);
  // The policy is enforced: an inline script the host did not inject never runs.
  const ran = await page.evaluate(async () => {
    window.__inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.body.appendChild(s);
    await new Promise((r) => setTimeout(r, 50));
    return window.__inlineRan;
  });
  assert.equal(ran, false);
});
