// Registration, sign-in and a stored session against the real reference service.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, startService } from '../lib/harness.mjs';

let service;
const dataDir = mkdtempSync(join(tmpdir(), 'brimvale-e2e-machine-'));
before(async () => {
  service = await startService();
});
after(async () => {
  await service?.stop();
  rmSync(dataDir, { recursive: true, force: true });
});

const email = `e2e-${Date.now()}@example.com`;
const password = 'Correct-Horse-7';

test('a wrong password shows the not-signed-in message', async () => {
  const app = await startApp({ serviceUrl: service.url, dataDir });
  try {
    const { page } = app;
    await page.getByLabel('邮箱').fill('nobody@example.com');
    await page.locator('#login-password').fill('whatever-password');
    await page.getByRole('button', { name: '登录' }).click();
    await page.getByText('未登录').waitFor();
    assert.equal(new URL(page.url()).pathname, '/login');
  } finally {
    await app.stop();
  }
});

test('registration refuses weak passwords before asking the service', async () => {
  const app = await startApp({ serviceUrl: service.url, dataDir });
  try {
    const { page } = app;
    await page.goto('brimvale://app/register');
    await page.getByRole('heading', { name: '创建账号' }).waitFor();
    await page.getByLabel('邮箱').fill('weak@example.com');
    await page.getByRole('checkbox').check();
    const rows = [
      ['Abcdefgh1!x', 'Abcdefgh1!x', '密码至少 12 位'],
      ['abcdefghijkl', 'abcdefghijkl', '密码需包含至少 3 类字符：大写字母、小写字母、数字、特殊字符'],
      ['Abcdefghijk1', 'Abcdefghijk2', '两次输入的密码不一致'],
    ];
    for (const [pw, confirmation, message] of rows) {
      await page.locator('#register-password').fill(pw);
      await page.locator('#register-confirmation').fill(confirmation);
      await page.getByRole('button', { name: '创建账号' }).click();
      const alert = page.getByRole('alert').filter({ hasText: message });
      await alert.waitFor();
      assert.equal((await alert.textContent()).trim(), message);
    }
    assert.equal(new URL(page.url()).pathname, '/register');
  } finally {
    await app.stop();
  }
});

test('registering signs the user in and a restart keeps the session', async () => {
  let app = await startApp({ serviceUrl: service.url, dataDir });
  try {
    const { page } = app;
    await page.getByRole('link', { name: '立即注册' }).click();
    await page.getByRole('heading', { name: '创建账号' }).waitFor();
    await page.getByLabel('邮箱').fill(email);
    await page.locator('#register-password').fill(password);
    await page.locator('#register-confirmation').fill(password);
    await page.getByRole('checkbox').check();
    await page.getByRole('button', { name: '创建账号' }).click();
    await page.waitForURL((url) => !['/login', '/register'].includes(new URL(url).pathname), { timeout: 20000 });
    // The main layout: the sidebar beside the routed main area.
    await page.locator('.main-layout .main-area').waitFor({ timeout: 20000 });
  } finally {
    await app.stop();
  }
  app = await startApp({ serviceUrl: service.url, dataDir });
  try {
    const { page } = app;
    await page.waitForFunction(() => !['/login', '/register'].includes(location.pathname) && !document.body.innerText.includes('验证登录'), null, { timeout: 20000 });
    assert.equal(await page.getByRole('heading', { name: '欢迎回来' }).count(), 0);
  } finally {
    await app.stop();
  }
});

test('signing in on another machine reaches the application', async () => {
  const app = await startApp({ serviceUrl: service.url });
  try {
    const { page } = app;
    await page.getByLabel('邮箱').fill(`  ${email} `);
    await page.locator('#login-password').fill(password);
    await page.getByRole('button', { name: '登录' }).click();
    await page.waitForURL((url) => new URL(url).pathname !== '/login', { timeout: 20000 });
  } finally {
    await app.stop();
  }
});

test('a session the service no longer knows ends on sign-in with the tokens gone', async () => {
  // Another service (a fresh database) rejects the stored token and its renewal.
  const stranger = await startService();
  try {
    const app = await startApp({ serviceUrl: stranger.url, dataDir });
    try {
      await app.page.getByRole('heading', { name: '欢迎回来' }).waitFor({ timeout: 20000 });
      assert.ok(app.log.join('').includes('[auth] session expired, reason = refresh_failed'));
    } finally {
      await app.stop();
    }
  } finally {
    await stranger.stop();
  }
  // Back on the service that issued them, the tokens are gone: no way back in
  // without signing in again.
  const app = await startApp({ serviceUrl: service.url, dataDir });
  try {
    await app.page.getByRole('heading', { name: '欢迎回来' }).waitFor({ timeout: 20000 });
  } finally {
    await app.stop();
  }
});
