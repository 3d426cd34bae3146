// Start-up and memory, timed inside the program: from process start to the
// page's first paint of the sign-in view, and of the main view with a large
// library listed (sidebar tree and home cards both drawn); then the
// proportional memory (PSS) of all the program's processes after signing in.
// Prints `figure<TAB>value<TAB>unit` lines on stdout, notes on stderr.
// Run from e2e/, in a desktop session (see scripts/bench):
//   node bench/startup.mjs [--runs=N] [--library=DIR]... [--shots=DIR]
// Each DIR holds pages/ and groups.json (bench/make-library.mjs writes one);
// its figure is named after the folder ("library-10k" gives mainView.10k).
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';
import { bin, startApp, startService } from '../lib/harness.mjs';

const run = promisify(execFile);
const option = (name) => process.argv.filter((a) => a.startsWith(`--${name}=`)).map((a) => a.slice(name.length + 3));
const runs = Number(option('runs')[0] ?? 5);
const libraries = option('library');
const shots = option('shots')[0];
if (shots) mkdirSync(shots, { recursive: true });

const figure = (name, value, unit) => console.log(`${name}\t${value}\t${unit}`);
const note = (text) => console.error(text);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Milliseconds from the process start to the page's mark of its first paint.
// The debugger attaches only after the start (see startApp's attachAfterMs);
// a mark not there yet by then is waited for, and its figure says so.
async function paintedAfterStart(app, name, timeout = 120000) {
  const mark = `brimvale:${name}`;
  const has = (m) => performance.getEntriesByName(m).length > 0;
  if (!(await app.page.evaluate(has, mark))) note(`  ${name}: not painted when the debugger attached; this run counts its cost`);
  await app.page.waitForFunction(has, mark, { timeout, polling: 50 });
  const at = await app.page.evaluate((m) => performance.timeOrigin + performance.getEntriesByName(m)[0].startTime, mark);
  return at - app.startedAt;
}

function processTree(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // the process ended while we looked
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, ppid] of parents) if (ppid === out[i]) out.push(pid);
  return out;
}

// The Chromium process type ("renderer", "gpu-process"…); the program itself
// is "browser". Chromium rewrites its children's command lines with spaces.
function processKind(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--type=([\w-]+)/)?.[1] ?? 'browser';
  } catch {
    return 'gone';
  }
}

// Proportional set size: a page shared by n processes counts 1/n in each.
function memoryKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
    return { pss: field('Pss'), rss: field('Rss'), anon: field('Pss_Anon') };
  } catch {
    return { pss: 0, rss: 0, anon: 0 };
  }
}

// Where a process's PSS lies, by mapping: the web engine library's code and
// its read-only or relocated data, fonts, the tiles shared with the other
// process, the heaps, and the rest of the libraries.
function memoryParts(pid) {
  const parts = {};
  let name = null;
  let perms = '';
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      const mapping = line.match(/^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$/);
      if (mapping) {
        [, perms, name] = mapping;
        continue;
      }
      const pss = line.match(/^Pss:\s+(\d+)/);
      if (!pss) continue;
      const part = /WebEngineCore/.test(name)
        ? perms.includes('x')
          ? 'web engine code'
          : 'web engine data'
        : /\.(ttc|ttf|otf)$/.test(name)
          ? 'fonts'
          : /chromium/i.test(name)
            ? 'shared tiles'
            : name === '' || name === '[heap]'
              ? perms.includes('x')
                ? 'compiled JS'
                : 'heaps'
              : name.startsWith('/')
                ? 'other libraries'
                : 'other';
      parts[part] = (parts[part] ?? 0) + Number(pss[1]);
    }
  } catch {
    // the process ended while we looked
  }
  return parts;
}

function totalKiB(pids) {
  return pids.map(memoryKiB).reduce((a, m) => ({ pss: a.pss + m.pss, rss: a.rss + m.rss }), { pss: 0, rss: 0 });
}

// Processes outside `pids` with `library` mapped: a page they share is split
// with them, so the proportional figure drops while they run.
function othersMapping(pids, library) {
  return readdirSync('/proc').filter((entry) => {
    if (!/^\d+$/.test(entry) || pids.includes(Number(entry))) return false;
    try {
      return readFileSync(`/proc/${entry}/maps`, 'utf8').includes(library);
    } catch {
      return false;
    }
  }).length;
}

const service = await startService();
const dataDir = mkdtempSync(join(tmpdir(), 'brimvale-bench-startup-'));
const cli = async (name, args = {}) =>
  JSON.parse(
    (await run(bin('brimvale-cli'), ['--data-dir', dataDir, '--service-url', service.url, 'invoke', name, JSON.stringify(args)]))
      .stdout,
  );

try {
  // The same data folder every run: the first run is a first start, the rest
  // are what a returning user sees.
  const signIn = [];
  for (let i = 0; i < runs; ++i) {
    const app = await startApp({ serviceUrl: service.url, dataDir, attachAfterMs: 2500 });
    try {
      signIn.push(await paintedAfterStart(app, 'sign-in'));
      if (i < runs - 1) continue;
      const { page } = app;
      if (shots) await page.screenshot({ path: join(shots, 'sign-in.png') });
      await page.getByRole('link', { name: '立即注册' }).click();
      await page.getByLabel('邮箱').fill(`bench-${Date.now()}@example.com`);
      await page.locator('#register-password').fill('Correct-Horse-7');
      await page.locator('#register-confirmation').fill('Correct-Horse-7');
      await page.getByRole('checkbox').check();
      await page.getByRole('button', { name: '创建账号' }).click();
      await page.locator('.main-layout').waitFor({ timeout: 30000 });
      // Just after the switch the web engine still holds the sign-in view's
      // raster tiles in its pool (it lets them go after about five seconds
      // unused); the figure is the settled value, the early one a note.
      await page.waitForTimeout(2000);
      note(`just after sign-in: PSS ${(totalKiB(processTree(app.pid)).pss / 1024).toFixed(1)} MiB`);
      await page.waitForTimeout(6000);
      const pids = processTree(app.pid);
      const total = totalKiB(pids);
      note(`after sign-in: ${pids.length} processes, PSS ${(total.pss / 1024).toFixed(1)} MiB, RSS ${(total.rss / 1024).toFixed(1)} MiB`);
      const sharing = othersMapping(pids, 'libQt6WebEngineCore');
      if (sharing > 0)
        note(`  ${sharing} other processes map the web engine too: its shared pages count less here than when it runs alone`);
      for (const pid of pids) {
        const m = memoryKiB(pid);
        note(`  ${processKind(pid)}: PSS ${(m.pss / 1024).toFixed(1)} MiB (anonymous ${(m.anon / 1024).toFixed(1)} MiB)`);
        const parts = Object.entries(memoryParts(pid)).sort((a, b) => b[1] - a[1]);
        note(`    ${parts.map(([part, kib]) => `${part} ${(kib / 1024).toFixed(1)}`).join(', ')}`);
      }
      figure('memory.pss.afterSignIn', (total.pss / 1024).toFixed(1), 'MiB');
      figure('memory.processes.afterSignIn', pids.length, 'count');
      if (shots) await page.screenshot({ path: join(shots, 'main-empty.png') });
    } finally {
      await app.stop();
    }
  }
  note(`sign-in view painted after start, ${runs} runs: ${signIn.map((t) => t.toFixed(0)).join(', ')} ms`);
  figure('startup.signIn.median', median(signIn).toFixed(0), 'ms');

  for (const source of libraries) {
    const label = basename(source).replace(/^library-/, '');
    const library = await cli('getLibraryPath');
    rmSync(join(library, 'pages'), { recursive: true, force: true });
    rmSync(join(library, 'manifest.json'), { force: true });
    await run('cp', ['-a', `${source}/.`, `${library}/`]);
    // The listing index trusts a file's times only once they are a few seconds
    // old (a write within the same clock tick would not show): right after the
    // copy, every run would read every file again, which a returning user never
    // sees. The first run still lists without a cache file.
    await delay(3500);
    const times = [];
    // A large library is timed fewer times: each run lists every entry. Three
    // runs still give a median that is neither the first (cold) run nor the best.
    const large = readdirSync(join(library, 'pages')).length > 50000;
    const count = large ? Math.min(runs, 3) : runs;
    for (let i = 0; i < count; ++i) {
      const app = await startApp({ serviceUrl: service.url, dataDir, attachAfterMs: large ? 15000 : 4000 });
      try {
        const sidebar = await paintedAfterStart(app, 'sidebar-listed');
        const home = await paintedAfterStart(app, 'home-listed');
        times.push(Math.max(sidebar, home));
        if (i === count - 1 && shots) {
          const { page } = app;
          await page.locator('.tree-entry').first().waitFor();
          await page.screenshot({ path: join(shots, `main-${label}.png`) });
          await page.locator('.sidebar-tree').evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
          await page.waitForTimeout(300);
          await page.screenshot({ path: join(shots, `main-${label}-scrolled.png`) });
        }
      } finally {
        await app.stop();
      }
    }
    note(`main view with ${label} listed after start, ${count} runs: ${times.map((t) => t.toFixed(0)).join(', ')} ms`);
    figure(`startup.mainView.${label}.median`, median(times).toFixed(0), 'ms');
  }
} finally {
  await service.stop();
  rmSync(dataDir, { recursive: true, force: true });
}
