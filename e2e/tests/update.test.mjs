// The update flow through the real program and the real service: a newer
// version in the service's releases folder is offered in the banner, and a
// service whose minimum version is above the running one forces the update.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { machine, tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { startApp, startService } from '../lib/harness.mjs';

const shots = process.env.BRIMVALE_SHOTS_DIR ?? '/tmp/shots';
mkdirSync(shots, { recursive: true });

const password = 'Correct-Horse-42';
const cleanups = [];
after(async () => {
  for (const clean of cleanups.reverse()) await clean();
});

// A releases folder with one description for this machine; the checks here
// never download, so the bundle address leads nowhere.
function releasesWith(version, notes) {
  const dir = mkdtempSync(join(tmpdir(), 'brimvale-e2e-releases-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const arch = { amd64: 'x86_64', arm64: 'aarch64' }[machine()] ?? machine();
  const description = {
    version,
    notes,
    pub_date: '2026-12-01T00:00:00Z',
    url: 'http://127.0.0.1:9/brimvale.tar.gz',
    signature: 'dW50cnVzdGVkIGNvbW1lbnQ6IG5vdCByZWFk',
  };
  writeFileSync(join(dir, `linux-${arch}.json`), JSON.stringify(description, null, 2));
  return dir;
}

async function signedIn(flags, name) {
  const service = await startService({ flags });
  cleanups.push(() => service.stop());
  const app = await startApp({ serviceUrl: service.url });
  cleanups.push(() => app.stop());
  const { page } = app;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('link', { name: '立即注册' }).click();
  await page.getByLabel('邮箱').fill(`${name}-${Date.now()}@example.com`);
  await page.locator('#register-password').fill(password);
  await page.locator('#register-confirmation').fill(password);
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '创建账号' }).click();
  await page.locator('.main-layout .main-area').waitFor({ timeout: 20000 });
  return app;
}

async function shoot(page, name) {
  for (const [width, height] of [
    [1280, 800],
    [960, 640],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(250);
    await page.screenshot({ path: join(shots, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

test('update: a newer minor version is offered in a banner that can be put off', async () => {
  const releases = releasesWith('1.3.0', '全新的侧栏分组\n档案搜索快了三倍\n第三行不会显示');
  const app = await signedIn(['--releases-dir', releases, '--min-supported-version', '1.0.0'], 'banner');
  const { page } = app;
  const banner = page.getByRole('alert').filter({ hasText: '可用更新' });
  await banner.getByText('Brimvale 1.3.0 已发布').waitFor({ timeout: 20000 });
  await banner.getByText('全新的侧栏分组', { exact: false }).waitFor();
  await shoot(page, 'update-banner');
  await banner.getByRole('button', { name: '稍后' }).click();
  await banner.waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('alertdialog').count(), 0);

  const state = JSON.parse(readFileSync(join(app.dataDir, 'update-state.json'), 'utf8'));
  assert.match(state.installId, /^[0-9a-f-]{36}$/);
  assert.equal(state.lastCheckVersion, '1.3.0');
});

test('update: a service that no longer supports this version forces the update', async () => {
  const releases = releasesWith('1.3.0', '修复档案读取问题');
  const { page } = await signedIn(['--releases-dir', releases, '--min-supported-version', '1.2.2'], 'forced');
  const dialog = page.getByRole('alertdialog');
  await dialog.getByText('需要更新 Brimvale').waitFor({ timeout: 20000 });
  await dialog.getByText('必须立即更新才能继续使用。').waitFor();
  await dialog.getByText('修复档案读取问题').waitFor();
  await shoot(page, 'update-forced');
  await page.keyboard.press('Escape');
  await page.mouse.click(20, 20);
  await dialog.getByRole('button', { name: '立即更新并重启' }).waitFor();
  assert.equal(await page.getByText('可用更新').count(), 0);

  // The bundle address leads nowhere: the host's download fails, the page
  // says so and offers the button again.
  await dialog.getByRole('button', { name: '立即更新并重启' }).click();
  await page.getByText('请稍后重试，或前往官网下载最新版').waitFor({ timeout: 20000 });
  await page.getByText('更新失败', { exact: true }).waitFor();
  await dialog.getByRole('button', { name: '立即更新并重启' }).waitFor();
  await page.screenshot({ path: join(shots, 'update-forced-failed-1280x800.png') });
});
