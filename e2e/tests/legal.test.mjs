// Legal pages open in their own window, one per label, locked to their page.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startApp, startService } from '../lib/harness.mjs';

let service;
let app;
before(async () => {
  service = await startService();
  app = await startApp({ serviceUrl: service.url });
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

async function legalPages() {
  for (let i = 0; i < 50; ++i) {
    const found = app.browser.contexts().flatMap((c) => c.pages()).filter((p) => p.url().includes('/terms?embed=1'));
    if (found.length > 0) return found;
    await new Promise((r) => setTimeout(r, 100));
  }
  return [];
}

test('the terms link opens one legal window and the main page stays', async () => {
  const { page } = app;
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor();
  const terms = page.getByRole('link', { name: '服务条款' });
  await terms.click();
  await terms.click();
  const pages = await legalPages();
  assert.equal(pages.length, 1);
  assert.equal(pages[0].url(), `${service.url}/terms?embed=1`);
  assert.equal(new URL(page.url()).pathname, '/login');
});

test('a legal window follows anchors of its page but no other page', async () => {
  const [legal] = await legalPages();
  await legal.evaluate(() => {
    location.href = '#top';
  });
  await legal.waitForURL(`${service.url}/terms?embed=1#top`);
  await legal.evaluate((base) => {
    location.href = `${base}/privacy?embed=1`;
  }, service.url);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(legal.url(), `${service.url}/terms?embed=1#top`);
  // The page there has no way into the host.
  assert.equal(await legal.evaluate(() => typeof window.qt), 'undefined');
});

// 1×1 transparent PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
);

async function loadsImage(page, url) {
  return page.evaluate(
    (src) =>
      new Promise((done) => {
        const img = new Image();
        img.onload = () => done(true);
        img.onerror = () => done(false);
        img.src = src;
      }),
    url,
  );
}

test('a legal window cannot load files of the data directory', async () => {
  const { writeFileSync } = await import('node:fs');
  const file = `${app.dataDir}/probe.png`;
  writeFileSync(file, PNG);
  const url = `asset://localhost${file.split('/').map(encodeURIComponent).join('/')}`;
  // The main window may: the data directory is in its image scope.
  assert.equal(await loadsImage(app.page, url), true);
  const [legal] = await legalPages();
  assert.equal(await loadsImage(legal, url), false);
});
