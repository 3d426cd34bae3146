// The settings screen through the real program: the cards, a local backup
// exported and imported again, and signing out with this machine's copy wiped.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { bin, startApp, startService } from '../lib/harness.mjs';

const shots = process.env.BRIMVALE_SHOTS_DIR ?? '/tmp/shots';
mkdirSync(shots, { recursive: true });

const email = `settings-${Date.now()}@example.com`;
const password = 'Correct-Horse-42';
const backupPassword = 'backup-pass-123';
let service;
let app;
let work;
before(async () => {
  work = mkdtempSync(join(tmpdir(), 'brimvale-e2e-settings-'));
  service = await startService();
  app = await startApp({ serviceUrl: service.url });
  const { page } = app;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('link', { name: '立即注册' }).click();
  await page.getByLabel('邮箱').fill(email);
  await page.locator('#register-password').fill(password);
  await page.locator('#register-confirmation').fill(password);
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '创建账号' }).click();
  await page.locator('.main-layout .main-area').waitFor({ timeout: 20000 });
});
after(async () => {
  await app?.stop();
  await service?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The engine's command table from a terminal, on the program's own data: the
// native save and open dialogs cannot be driven offscreen.
function cli(name, args) {
  const out = execFileSync(bin('brimvale-cli'), ['--data-dir', app.dataDir, '--service-url', service.url, 'invoke', name, JSON.stringify(args)]);
  return JSON.parse(String(out));
}

async function shoot(page, name) {
  for (const [width, height] of [
    [1280, 800],
    [900, 700],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(shots, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

test('settings: export a backup, sign out wiping this machine, sign in, import it back', async () => {
  const { page } = app;
  const created = cli('createPage', { title: '备份里的档案', html: '<p>要带到另一台电脑的内容。</p>' });
  const libraryPath = cli('getLibraryPath', {});
  assert.ok(existsSync(join(libraryPath, 'pages', `${created.id}.json`)));

  await page.goto('brimvale://app/settings');
  await page.getByRole('heading', { name: '设置' }).waitFor({ timeout: 20000 });
  await page.getByText(email).waitFor();
  await page.getByText(libraryPath).waitFor();
  await shoot(page, 'settings');

  // The page checks the password before any dialog opens.
  await page.getByLabel('本地备份密码', { exact: true }).fill('short');
  await page.getByRole('button', { name: '导出为加密 .zip' }).click();
  await page.getByText('本地备份密码至少 8 个字符').waitFor();

  const file = join(work, 'brimvale-backup.zip');
  assert.deepEqual(cli('exportLocalBackup', { path: file, password: backupPassword }), { pageCount: 1, groupCount: 0 });
  assert.ok(existsSync(file));

  // Sign out with the wipe box ticked: the library leaves this machine.
  await page.getByRole('button', { name: '退出登录' }).click();
  await page.getByRole('checkbox', { name: '同时删除这台电脑上的档案副本' }).check();
  await page.getByText('当前账号没有可用的云端副本', { exact: false }).waitFor();
  await shoot(page, 'settings-signout');
  await page.getByRole('button', { name: '删除本机档案并退出' }).click();
  await page.locator('#login-password').waitFor({ timeout: 20000 });
  assert.equal(existsSync(libraryPath), false);

  await page.getByLabel('邮箱').fill(email);
  await page.locator('#login-password').fill(password);
  await page.getByRole('button', { name: '登录' }).click();
  await page.locator('.main-layout .main-area').waitFor({ timeout: 20000 });

  const preview = cli('importLocalBackup', { path: file, password: backupPassword, replace: false });
  assert.equal(preview.pageCount, 1);
  assert.deepEqual(cli('importLocalBackup', { path: file, password: backupPassword, replace: true }), {
    pageCount: 1,
    trashCount: 0,
    groupCount: 0,
    mediaCount: 0,
  });
  assert.equal(cli('readPageById', { id: created.id }).title, '备份里的档案');
  await page.goto('brimvale://app/');
  await page.getByText('备份里的档案').first().waitFor({ timeout: 20000 });
});
