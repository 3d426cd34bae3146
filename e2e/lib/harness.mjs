// Starts the real reference service and the real desktop program (offscreen,
// with remote debugging on a free loopback port) and connects Playwright to
// the program's page over the DevTools protocol.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { chromium } from 'playwright-core';

const buildDir = resolve(process.env.BRIMVALE_BUILD_DIR ?? join(import.meta.dirname, '..', '..', 'build'));
export const bin = (name) => join(buildDir, 'bin', name);

async function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.on('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

function waitForLine(child, pattern, what) {
  return new Promise((ok, fail) => {
    let seen = '';
    const timer = setTimeout(() => fail(new Error(`${what} did not start: ${seen}`)), 30000);
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(pattern);
      if (match) {
        clearTimeout(timer);
        ok(match);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`${what} exited with ${code}: ${seen}`));
    });
  });
}

// `flags` go to the service after the harness's own (e.g. a model upstream).
export async function startService({ flags = [] } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'brimvale-e2e-service-'));
  const args = ['--host', '127.0.0.1', '--port', '0', '--db', join(dir, 'service.db'), '--password-hash-cost', 'min', ...flags];
  const child = spawn(bin('brimvale-service'), args, {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: process.env,
  });
  const match = await waitForLine(child, /listening on (http:\/\/127\.0\.0\.1:\d+)/, 'brimvale-service');
  return {
    url: match[1],
    async stop() {
      child.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// One running desktop program with its own data directory (a "machine").
// `attachAfterMs` keeps the debugger away while the program starts: attached,
// it makes the page report every response to it, which a timing must not count.
export async function startApp({ serviceUrl, dataDir, attachAfterMs = 0 } = {}) {
  const ownDir = !dataDir;
  const data = dataDir ?? mkdtempSync(join(tmpdir(), 'brimvale-e2e-data-'));
  const port = await freePort();
  // Wall-clock time of the start, for timings the page reports itself.
  const startedAt = Date.now();
  const child = spawn(bin('brimvale'), [], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: {
      ...process.env,
      QT_QPA_PLATFORM: 'offscreen',
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      BRIMVALE_DATA_DIR: data,
      BRIMVALE_SERVICE_URL: serviceUrl ?? 'http://127.0.0.1:9',
    },
  });
  const log = [];
  child.stdout.on('data', (c) => log.push(String(c)));
  child.stderr.on('data', (c) => log.push(String(c)));

  if (attachAfterMs > 0) await delay(attachAfterMs);
  let browser;
  for (let attempt = 0; attempt < 150 && !browser; ++attempt) {
    if (child.exitCode !== null) throw new Error(`brimvale exited: ${log.join('')}`);
    try {
      browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true });
    } catch {
      await delay(200);
    }
  }
  if (!browser) throw new Error(`could not attach to brimvale: ${log.join('')}`);
  let page;
  for (let attempt = 0; attempt < 100 && !page; ++attempt) {
    page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('brimvale://app'));
    if (!page) await delay(100);
  }
  if (!page) throw new Error('the main page did not appear');
  return {
    page,
    browser,
    dataDir: data,
    pid: child.pid,
    startedAt,
    log,
    async stop() {
      await browser.close().catch(() => {});
      child.kill('SIGTERM');
      await new Promise((ok) => (child.exitCode !== null ? ok() : child.on('exit', ok)));
      if (ownDir) rmSync(data, { recursive: true, force: true });
    },
  };
}
