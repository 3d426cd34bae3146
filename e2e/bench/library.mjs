// Prints how quickly the sidebar and home become usable with a large library
// (default 10,000 entries in 60 groups) and how long the page takes to answer
// each key typed into the sidebar filter. Run from e2e/: node bench/library.mjs [entries]
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { promisify } from 'node:util';
import { bin, startApp, startService } from '../lib/harness.mjs';
import { writeLibrary } from './make-library.mjs';

const run = promisify(execFile);
const entries = Number(process.argv[2] ?? 10000);
const dataDir = mkdtempSync(join(tmpdir(), 'brimvale-bench-library-'));
const service = await startService();
const cli = async (name, args = {}) =>
  JSON.parse(
    (
      await run(bin('brimvale-cli'), ['--data-dir', dataDir, '--service-url', service.url, 'invoke', name, JSON.stringify(args)], {
        maxBuffer: 1 << 28,
      })
    ).stdout,
  );

let app = await startApp({ serviceUrl: service.url, dataDir });
try {
  const { page } = app;
  await page.goto('brimvale://app/register');
  await page.getByLabel('邮箱').fill(`bench-${Date.now()}@example.com`);
  await page.locator('#register-password').fill('Correct-Horse-7');
  await page.locator('#register-confirmation').fill('Correct-Horse-7');
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '创建账号' }).click();
  await page.locator('.main-layout').waitFor({ timeout: 20000 });
} finally {
  await app.stop();
}

const library = await cli('getLibraryPath');
writeLibrary(library, entries);
rmSync(join(library, 'manifest.json'), { force: true });

// Engine time per command, less the CLI's own start and boot (measured with loadManifest).
const timed = async (name) => {
  const started = performance.now();
  await cli(name);
  return performance.now() - started;
};
await timed('loadManifest');
const base = Math.min(await timed('loadManifest'), await timed('loadManifest'));
for (const name of ['listPages', 'groupTree', 'listGroups'])
  console.log(`${name}: ${(Math.min(await timed(name), await timed(name)) - base).toFixed(0)} ms (engine, CLI start excluded)`);

app = await startApp({ serviceUrl: service.url, dataDir });
try {
  const { page } = app;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.locator('.main-layout').waitFor({ timeout: 60000 });
  await page.locator('.tree-entry').first().waitFor({ timeout: 60000 });

  // A fresh start of the page (boot included) until the tree and the cards are drawn.
  const loads = [];
  for (let i = 0; i < 2; i++) {
    const started = performance.now();
    await page.goto('brimvale://app/');
    await page.locator('.tree-entry').first().waitFor({ timeout: 30000 });
    await page.locator('.home-card').first().waitFor({ timeout: 30000 });
    loads.push(performance.now() - started);
  }
  console.log(`entries: ${entries}`);
  console.log(`page load (boot included) to sidebar + home drawn: ${loads.map((t) => t.toFixed(0)).join(', ')} ms`);

  // In-app navigation: settings -> home until the cards are drawn again.
  const homes = [];
  for (let i = 0; i < 3; i++) {
    await page.getByRole('button', { name: '设置' }).click();
    await page.locator('.home-card').first().waitFor({ state: 'detached' });
    const started = performance.now();
    await page.getByRole('link', { name: '所有档案' }).click();
    await page.locator('.home-card').first().waitFor({ timeout: 30000 });
    homes.push(performance.now() - started);
  }
  console.log(`navigation to home until its cards are drawn: ${homes.map((t) => t.toFixed(0)).join(', ')} ms`);

  // Opening an entry from the tree reloads the sidebar: until the tree shows it highlighted.
  const opens = [];
  for (let i = 0; i < 3; i++) {
    const item = page.locator('.tree-entry:not(.tree-entry-active)').nth(i + 1);
    const title = await item.getAttribute('title');
    const started = performance.now();
    await item.click();
    await page.locator('.tree-entry-active', { hasText: title }).waitFor({ timeout: 30000 });
    await page.locator('.tree-entry').first().waitFor();
    opens.push(performance.now() - started);
  }
  console.log(`opening an entry until the tree highlights it: ${opens.map((t) => t.toFixed(0)).join(', ')} ms`);

  // Key-to-paint time for each key typed into the filter.
  const filter = page.getByPlaceholder('过滤档案…');
  await filter.click();
  const perKey = await page.evaluate(async () => {
    const input = document.querySelector('.sidebar-filter-input');
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const out = [];
    for (const ch of '档案 12') {
      const started = performance.now();
      setter.call(input, input.value + ch);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      out.push(performance.now() - started);
    }
    return { out, rows: document.querySelectorAll('.tree-entry').length };
  });
  console.log(
    `filter key-to-paint: ${perKey.out.map((t) => t.toFixed(1)).join(', ')} ms; rows in the DOM: ${perKey.rows}`,
  );
  if (process.env.BRIMVALE_SHOTS_DIR) {
    mkdirSync(process.env.BRIMVALE_SHOTS_DIR, { recursive: true });
    await page.screenshot({ path: join(process.env.BRIMVALE_SHOTS_DIR, `library-${entries}-filtered.png`) });
    await filter.fill('');
    await page.locator('.sidebar-tree').evaluate((el) => (el.scrollTop = 4000));
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(process.env.BRIMVALE_SHOTS_DIR, `library-${entries}-scrolled.png`) });
    await page.locator('.sidebar-tree').evaluate((el) => (el.scrollTop = 0));
  }
  const domRows = await page.evaluate(() => document.querySelectorAll('.tree-entry, .tree-node').length);
  console.log(`sidebar rows in the DOM after filtering: ${domRows}`);
} finally {
  await app.stop();
  await service.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
