// AI assistance through the real program and the real reference service,
// whose LLM proxy forwards to a scripted model: create two entries from the
// create dialog (the second linked to the first), the health report and the
// LLM settings card.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, startService } from '../lib/harness.mjs';
import { startScriptedModel } from '../lib/scripted-model.mjs';

const shots = process.env.BRIMVALE_SHOTS_DIR ?? '/tmp/shots';
mkdirSync(shots, { recursive: true });

const DECISION = '负责判断文档应该合并还是创建新页面';
const WIKI = 'You are a wiki compiler';
const RELATIONS = '你是知识图谱分析助手';

const wikiAnswer = (title, pageTypes, tags, html) => JSON.stringify({ title, pageTypes, tags, relatedTopics: [], body_html: html });

let model;
let service;
let app;
let dir;
before(async () => {
  model = await startScriptedModel();
  dir = mkdtempSync(join(tmpdir(), 'brimvale-e2e-ai-'));
  writeFileSync(join(dir, 'platform-key'), 'sk-platform-e2e-0001\n');
  writeFileSync(
    join(dir, 'catalog.json'),
    JSON.stringify({
      providers: [
        { slug: 'scripted', name: 'Scripted', baseUrl: model.baseUrl, models: [{ slug: 'own-model', name: 'Own model' }] },
      ],
    }),
  );
  service = await startService({
    flags: [
      '--llm-base-url', model.baseUrl,
      '--llm-model', 'platform-model',
      '--llm-api-key-file', join(dir, 'platform-key'),
      '--llm-monthly-quota', '1000',
      '--catalog', join(dir, 'catalog.json'),
    ],
  });
  app = await startApp({ serviceUrl: service.url });
  const { page } = app;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('link', { name: '立即注册' }).click();
  await page.getByLabel('邮箱').fill(`ai-${Date.now()}@example.com`);
  await page.locator('#register-password').fill('Correct-Horse-42');
  await page.locator('#register-confirmation').fill('Correct-Horse-42');
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '创建账号' }).click();
  await page.locator('.main-layout .main-area').waitFor({ timeout: 20000 });
});
after(async () => {
  await app?.stop();
  await service?.stop();
  await model?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function shoot(page, name) {
  for (const [width, height] of [
    [1280, 800],
    [900, 700],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(shots, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

async function pasteText(page, text) {
  await page.locator('.create-entry-dialog .ql-editor').click();
  await page.locator('.create-entry-dialog .ql-editor').evaluate((editor, value) => {
    const data = new DataTransfer();
    data.setData('text/plain', value);
    editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

const openedSlug = (page) => decodeURIComponent(new URL(page.url()).pathname.replace(/^\/entry\//, ''));

test('paste text into a new entry: progress, then the filed entry with types, tags and a relation', async () => {
  const { page } = app;
  const dialog = page.locator('.create-entry-dialog');

  // A first entry, so the second has something to relate to.
  model.on(DECISION, JSON.stringify({ action: 'create', reason: '新主体' }));
  model.on(WIKI, wikiAnswer('向量检索入门', ['concept'], ['检索'], '<p>向量检索把文本变成向量，再按距离找近邻。</p>'));
  model.on(RELATIONS, JSON.stringify({ relations: [] }));
  await page.getByRole('complementary', { name: '侧边栏' }).getByRole('button', { name: '新建档案' }).click();
  await dialog.getByLabel('标题').fill('向量检索入门');
  await pasteText(page, '向量检索把文本变成向量，再按距离找近邻。');
  await dialog.getByRole('button', { name: '创建' }).click();
  await page.waitForURL(/\/entry\//, { timeout: 30000 });
  const first = openedSlug(page);
  assert.ok(first, 'the first entry opened');

  // The second: a slow model keeps the progress overlay up long enough to look at it.
  model.on(WIKI, {
    delayMs: 6000,
    content: wikiAnswer('检索增强生成笔记', ['concept', 'analysis'], ['RAG', '检索'], '<p>RAG 先检索，再把片段交给模型生成回答。</p>'),
  });
  model.on(RELATIONS, JSON.stringify({ relations: [{ slug: first, relationType: 'builds_on', confidence: 0.86, reason: '以向量检索为基础' }] }));
  await page.getByRole('complementary', { name: '侧边栏' }).getByRole('button', { name: '新建档案' }).click();
  await dialog.getByLabel('标题').fill('检索增强生成笔记');
  await pasteText(page, 'RAG 先检索，再把片段交给模型生成回答。检索部分通常用向量检索。');
  await shoot(page, 'ai-create-dialog');
  await dialog.getByRole('tab', { name: '从链接抓取' }).click();
  await shoot(page, 'ai-create-url-tab');
  await dialog.getByRole('tab', { name: '手动编写' }).click();
  assert.equal(await dialog.getByLabel('标题').inputValue(), '检索增强生成笔记', 'a tab switch keeps the title');

  await dialog.getByRole('button', { name: '创建' }).click();
  const overlay = page.locator('.ai-progress');
  await overlay.getByText('AI 正在整理档案').waitFor({ timeout: 10000 });
  await page.keyboard.press('Escape');
  await page.mouse.click(10, 10);
  assert.ok(await dialog.isVisible(), 'a running create is not closed by Escape or a click beside it');
  await page.waitForTimeout(400);
  await shoot(page, 'ai-progress-overlay');

  await page.waitForURL((url) => url.pathname.startsWith('/entry/') && openedSlug(page) !== first, { timeout: 30000 });
  await page.locator('.type-pills').first().waitFor({ timeout: 20000 });
  const pills = await page.locator('.type-pills').first().innerText();
  assert.match(pills, /概念/);
  assert.match(pills, /分析/);
  const tags = await page.locator('.tag-chips').first().innerText();
  assert.match(tags, /#RAG/);
  const related = page.locator('.rel-row', { hasText: '向量检索入门' }).first();
  await related.waitFor({ timeout: 20000 });
  assert.match(await related.innerText(), /以向量检索为基础/);
  assert.equal(await page.locator('.create-entry-dialog').count(), 0, 'the dialog closed after success');

  const wikiCalls = model.requestsWith(WIKI);
  assert.ok(wikiCalls.some((b) => JSON.stringify(b).includes('RAG 先检索')), 'the pasted text reached the model');
  assert.equal(model.requestsWith(RELATIONS).length >= 1, true, 'the relation analysis ran');
});

test('a failed ingest keeps the inputs and shows the error', async () => {
  const { page } = app;
  model.on(WIKI, { status: 500, content: JSON.stringify({ error: { message: 'upstream broke' } }) });
  model.on(DECISION, { status: 500, content: JSON.stringify({ error: { message: 'upstream broke' } }) });
  await page.getByRole('complementary', { name: '侧边栏' }).getByRole('button', { name: '新建档案' }).click();
  const dialog = page.locator('.create-entry-dialog');
  await dialog.getByLabel('标题').fill('不会成功的档案');
  await dialog.getByRole('button', { name: '创建' }).click();
  await page.getByText('输入已保留，可关闭后重试。').waitFor({ timeout: 30000 });
  await shoot(page, 'ai-progress-error');
  await page.locator('.ai-progress').getByRole('button', { name: '关闭' }).click();
  assert.equal(await dialog.getByLabel('标题').inputValue(), '不会成功的档案');
  await dialog.getByRole('button', { name: '取消' }).click();
  await page.locator('.create-entry-dialog').waitFor({ state: 'detached' });
});

test('the health report scans a clean library', async () => {
  const { page } = app;
  await page.getByRole('button', { name: '知识库体检 (Lint)' }).click();
  const report = page.locator('.lint-report');
  await report.getByText('健康分').waitFor({ timeout: 20000 });
  assert.equal(await report.locator('.lint-score-value').innerText(), '100');
  assert.match(await report.innerText(), /没有发现问题 — 知识库结构很干净/);
  await shoot(page, 'ai-health-report');
  await report.getByRole('button', { name: '关闭' }).click();
  await report.waitFor({ state: 'detached' });
});

test('the LLM settings card shows usage, the catalogue and tests an own key', async () => {
  const { page } = app;
  await page.goto('brimvale://app/settings');
  const card = page.locator('[data-slot="llm"]');
  await card.getByText('大模型模式').waitFor({ timeout: 20000 });
  await card.getByText('已用').waitFor({ timeout: 20000 });
  await card.scrollIntoViewIfNeeded();
  await shoot(page, 'ai-llm-platform');

  // Whatever the connection test asks, the scripted model answers.
  model.on('', 'ok');
  await card.getByRole('radio', { name: '自带密钥' }).click();
  await page.waitForFunction(() => !document.querySelector('#llm-provider')?.disabled);
  assert.equal(await card.locator('#llm-provider').inputValue(), 'scripted');
  assert.equal(await card.locator('#llm-model').inputValue(), 'own-model');
  await card.getByLabel('API Key').fill('sk-own-key-e2e-9876');
  await card.locator('.settings-actions').scrollIntoViewIfNeeded();
  await shoot(page, 'ai-llm-byok');
  await card.getByRole('button', { name: '测试连接' }).click();
  await card.locator('.llm-result').first().waitFor({ timeout: 20000 });
  await card.locator('.llm-result').first().scrollIntoViewIfNeeded();
  await shoot(page, 'ai-llm-tested');
  assert.match(await card.locator('.llm-result').first().innerText(), /✓ 连接成功/);
  assert.match(await card.innerText(), /✓ 当前 API Key: \*\*\*\*9876/);
  const text = await card.innerText();
  assert.doesNotMatch(text, /sk-own-key/, 'the key is never shown');
});
