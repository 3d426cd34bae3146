// Prints how long the program takes from process start to a visible sign-in
// view (offscreen), and the resident memory of all its processes after
// signing in. Run from e2e/: node bench/startup.mjs [runs]
import { readFileSync, readdirSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { startApp, startService } from '../lib/harness.mjs';

function childrenOf(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry), ...childrenOf(Number(entry)));
    } catch {
      // the process ended while we looked
    }
  }
  return out;
}

function residentKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/VmRSS:\s+(\d+)/)?.[1] ?? 0);
}

const runs = Number(process.argv[2] ?? 3);
const service = await startService();
const times = [];
for (let i = 0; i < runs; ++i) {
  const started = performance.now();
  const app = await startApp({ serviceUrl: service.url });
  await app.page.getByRole('heading', { name: '欢迎回来' }).waitFor({ timeout: 30000 });
  times.push(performance.now() - started);
  if (i === runs - 1) {
    const { page } = app;
    await page.getByRole('link', { name: '立即注册' }).click();
    await page.getByLabel('邮箱').fill(`bench-${Date.now()}@example.com`);
    await page.locator('#register-password').fill('Correct-Horse-7');
    await page.locator('#register-confirmation').fill('Correct-Horse-7');
    await page.getByRole('checkbox').check();
    await page.getByRole('button', { name: '创建账号' }).click();
    await page.locator('.main-layout').waitFor({ timeout: 30000 });
    await new Promise((r) => setTimeout(r, 1000));
    const root = app.pid;
    const pids = [root, ...childrenOf(root)];
    const total = pids.reduce((sum, pid) => sum + residentKiB(pid), 0);
    console.log(`resident memory after sign-in: ${(total / 1024).toFixed(1)} MiB in ${pids.length} processes`);
    if (process.env.SCREENSHOT) await page.screenshot({ path: process.env.SCREENSHOT });
  }
  await app.stop();
}
times.sort((a, b) => a - b);
console.log(`start to visible sign-in view (offscreen), ${runs} runs: median ${times[Math.floor(runs / 2)].toFixed(0)} ms, min ${times[0].toFixed(0)} ms, max ${times[runs - 1].toFixed(0)} ms`);
await service.stop();
