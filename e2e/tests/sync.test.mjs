// Two machines and one service: recovery set-up in the window of machine A,
// then machine B signs in to an empty library, restores with the 12 words and
// shows A's entries. Screenshots go to BRIMVALE_SHOTS_DIR when it is set.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { bin, startApp, startService } from '../lib/harness.mjs';

const run = promisify(execFile);
const shotsDir = process.env.BRIMVALE_SHOTS_DIR;
const dirA = mkdtempSync(join(tmpdir(), 'brimvale-e2e-sync-a-'));
const dirB = mkdtempSync(join(tmpdir(), 'brimvale-e2e-sync-b-'));
const email = `sync-${Date.now()}@example.com`;
const password = 'Correct-Horse-7';
const recoveryPassword = 'a long recovery password';
const titles = Array.from({ length: 10 }, (_, i) => `同步档案 ${String(i + 1).padStart(2, '0')}`);
let service;
let app;
let words = [];

async function cli(dataDir, name, args = {}) {
  const { stdout } = await run(bin('brimvale-cli'), ['--data-dir', dataDir, '--service-url', service.url, 'invoke', name, JSON.stringify(args)]);
  return JSON.parse(stdout);
}

async function shots(page, name) {
  if (!shotsDir) return;
  mkdirSync(shotsDir, { recursive: true });
  for (const [width, height] of [
    [900, 700],
    [1280, 800],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(shotsDir, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

before(async () => {
  service = await startService();
  app = await startApp({ serviceUrl: service.url, dataDir: dirA });
  const { page } = app;
  await page.goto('brimvale://app/register');
  await page.getByLabel('邮箱').fill(email);
  await page.locator('#register-password').fill(password);
  await page.locator('#register-confirmation').fill(password);
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '创建账号' }).click();
  await page.locator('.main-layout .main-area').waitFor({ timeout: 20000 });
  await app.stop();
  // Ten entries: enough for the home reminder.
  for (const title of titles)
    await cli(dirA, 'createPage', { title, html: `<p>${title} 的正文。</p>`, llmResponse: { title, pageTypes: [], tags: [], relatedTopics: [] } });
  app = await startApp({ serviceUrl: service.url, dataDir: dirA });
  await app.page.setViewportSize({ width: 1280, height: 800 });
  await app.page.locator('.main-layout').waitFor({ timeout: 20000 });
});

after(async () => {
  await app?.stop();
  await service?.stop();
  rmSync(dirA, { recursive: true, force: true });
  rmSync(dirB, { recursive: true, force: true });
});

test('machine A: the reminder leads to the three-step set-up', async () => {
  const { page } = app;
  const banner = page.locator('.backup-banner');
  await banner.getByText('为你的档案开启云端备份').waitFor({ timeout: 20000 });
  await shots(page, 'home-banner');
  await banner.getByRole('button', { name: '现在设置' }).click();
  await page.waitForURL((url) => new URL(url).pathname === '/setup-recovery-key');

  await page.getByText('Step 1 / 3').waitFor();
  await page.locator('#setup-password').fill('short');
  await page.getByText('强度：弱').waitFor();
  await page.locator('#setup-confirmation').fill('other');
  await page.getByRole('button', { name: '下一步' }).click();
  await page.getByRole('alert').filter({ hasText: '两次密码不一致' }).waitFor();
  await page.locator('#setup-password').fill(recoveryPassword);
  await page.locator('#setup-confirmation').fill(recoveryPassword);
  await page.getByText('强度：良好').waitFor();
  await shots(page, 'setup-step1');
  await page.getByRole('button', { name: '下一步' }).click();

  await page.getByText('Step 2 / 3').waitFor();
  words = await page.locator('.vault-word').allTextContents();
  assert.equal(words.length, 12);
  assert.ok(words.every((w) => /^[a-z]+$/.test(w)), words.join(' '));
  const done = page.getByRole('button', { name: '显示完毕' });
  assert.equal(await done.isDisabled(), true);
  await page.getByLabel('我已抄写在纸上(或存进密码管理器)').check();
  await page.getByLabel('我已备份到第二个安全位置').check();
  await shots(page, 'setup-step2');
  await done.click();

  await page.getByRole('heading', { name: '加密备份已启用' }).waitFor({ timeout: 60000 });
  assert.equal(await page.locator('.vault-word').count(), 0);
  await shots(page, 'setup-step3');
  await page.getByRole('button', { name: '开始使用' }).click();
  await page.getByText('共 10').waitFor();
  assert.equal(await page.locator('.backup-banner').count(), 0);
});

test('machine A: the backup section reports the sync and guards a second set-up', async () => {
  const { page } = app;
  await page.goto('brimvale://app/settings');
  const card = page.locator('[data-slot="cloud-backup"]');
  await card.locator('.backup-tile', { hasText: '状态' }).getByText('已启用').waitFor({ timeout: 20000 });
  await card.getByRole('button', { name: '立即同步' }).click();
  await card.getByText('已与云端同步').waitFor({ timeout: 30000 });
  assert.notEqual(await card.locator('.backup-tile', { hasText: '上次同步' }).locator('dd').textContent(), '从未');
  await card.scrollIntoViewIfNeeded();
  await shots(page, 'settings-backup');

  await page.goto('brimvale://app/setup-recovery-key');
  await page.getByRole('heading', { name: '重新设置恢复凭据？' }).waitFor({ timeout: 20000 });
  await page.getByText(/云端已有的(快照| \d+ 个快照)将/).waitFor();
  await shots(page, 'setup-reset-warning');
  await page.getByRole('button', { name: '返回' }).click();
  await page.waitForURL((url) => new URL(url).pathname === '/settings');
  await app.stop();
  app = null;
});

test('machine B: signs in to an empty library, restores with the 12 words and shows the entries', async () => {
  assert.equal(words.length, 12, 'the set-up test must run first');
  app = await startApp({ serviceUrl: service.url, dataDir: dirB });
  const { page } = app;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('heading', { name: '欢迎回来' }).waitFor({ timeout: 20000 });
  await page.getByLabel('邮箱').fill(email);
  await page.locator('#login-password').fill(password);
  await page.getByRole('button', { name: '登录' }).click();

  await page.getByRole('heading', { name: '从云端恢复' }).waitFor({ timeout: 30000 });
  assert.equal(new URL(page.url()).pathname, '/restore');
  await page.getByText('云端同步数据(最新状态)').waitFor();
  await shots(page, 'restore-pick');
  await page.getByRole('button', { name: '下一步' }).click();
  await page.getByRole('radio', { name: '12 词短语' }).click();
  // Eleven words are refused before any derivation.
  await page.getByLabel('12 词短语').fill(words.slice(0, 11).join(' '));
  await page.getByRole('button', { name: '解锁并恢复' }).click();
  await page.getByRole('alert').filter({ hasText: '请输入 12 个单词的短语(空格分隔)' }).waitFor();
  // A wrong word keeps the credential stage and the typed text.
  const wrong = [...words.slice(0, 11), words[11] === 'abandon' ? 'ability' : 'abandon'].join(' ');
  await page.getByLabel('12 词短语').fill(wrong);
  await page.getByRole('button', { name: '解锁并恢复' }).click();
  await page.getByRole('alert').filter({ hasText: '短语错误，请核对 12 个单词的拼写和顺序' }).waitFor({ timeout: 60000 });
  assert.equal(await page.getByLabel('12 词短语').inputValue(), wrong);
  await page.getByLabel('12 词短语').fill(words.join('\n'));
  await shots(page, 'restore-credential');
  await page.getByRole('button', { name: '解锁并恢复' }).click();

  await page.getByRole('heading', { name: '恢复完成' }).waitFor({ timeout: 90000 });
  await shots(page, 'restore-done');
  await page.getByRole('button', { name: '开始使用' }).click();
  await page.locator('.main-layout').waitFor({ timeout: 20000 });
  await page.getByText('共 10').waitFor({ timeout: 20000 });
  await page.locator('.home-card', { hasText: titles[0] }).waitFor();
  await shots(page, 'restore-home');
  const shown = await page.locator('aside.sidebar .tree-entry').allTextContents();
  assert.deepEqual(shown.map((t) => t.trim()).sort(), [...titles].sort());
});
