// The library views in the real program: sidebar tree and filter, a new group
// and an entry dragged into it, delete → recycle bin → restore → purge, and
// home. Screenshots of each view go to BRIMVALE_SHOTS_DIR when it is set.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';
import { bin, startApp, startService } from '../lib/harness.mjs';

const run = promisify(execFile);
const shotsDir = process.env.BRIMVALE_SHOTS_DIR;
const dataDir = mkdtempSync(join(tmpdir(), 'brimvale-e2e-library-'));
const email = `library-${Date.now()}@example.com`;
const password = 'Correct-Horse-7';
let service;
let app;

async function cli(name, args = {}) {
  const { stdout } = await run(bin('brimvale-cli'), [
    '--data-dir',
    dataDir,
    '--service-url',
    service.url,
    'invoke',
    name,
    JSON.stringify(args),
  ]);
  return JSON.parse(stdout);
}

// A resize closes open menus, so `prepare` sets the scene again at each size.
async function shots(page, name, prepare = async () => {}) {
  if (!shotsDir) {
    await prepare();
    return;
  }
  mkdirSync(shotsDir, { recursive: true });
  for (const [width, height] of [
    [900, 700],
    [1280, 800],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(150);
    await prepare();
    await page.screenshot({ path: join(shotsDir, `${name}-${width}x${height}.png`) });
  }
}

const sidebar = () => app.page.locator('aside.sidebar');
const entryItem = (title) => sidebar().locator('.tree-entry', { hasText: title });
const groupNode = (name) => sidebar().locator('.tree-group', { hasText: name });

before(async () => {
  service = await startService();
  // Register through the page, then seed entries while the program is closed.
  app = await startApp({ serviceUrl: service.url, dataDir });
  const { page } = app;
  await page.goto('brimvale://app/register');
  await page.getByLabel('邮箱').fill(email);
  await page.locator('#register-password').fill(password);
  await page.locator('#register-confirmation').fill(password);
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '创建账号' }).click();
  await page.locator('.main-layout .main-area').waitFor({ timeout: 20000 });
  await page.getByText('档案柜还是空的').waitFor();
  await shots(page, 'home-empty');
  await app.stop();

  const seed = [
    ['机器学习入门', ['concept', 'tutorial'], ['ML', '入门'], '监督学习、无监督学习与强化学习的基本概念。'],
    ['HTML 语义化笔记', [], ['前端'], '用恰当的元素表达结构，而不是只用 div。'],
    ['《论语》摘抄', ['quote'], ['经典'], '学而时习之，不亦说乎。'],
  ];
  for (const [title, pageTypes, tags, text] of seed)
    await cli('createPage', { title, html: `<p>${text}</p>`, llmResponse: { title, pageTypes, tags, relatedTopics: [] } });

  app = await startApp({ serviceUrl: service.url, dataDir });
  await app.page.setViewportSize({ width: 1280, height: 800 });
  await app.page.locator('.main-layout').waitFor({ timeout: 20000 });
});

after(async () => {
  await app?.stop();
  await service?.stop();
  rmSync(dataDir, { recursive: true, force: true });
});

test('the sidebar and home show the library', async () => {
  const { page } = app;
  await entryItem('机器学习入门').waitFor();
  await sidebar().getByText('未分组').waitFor();
  assert.equal((await sidebar().locator('.sidebar-section-count').textContent()).trim(), '3');
  await page.getByRole('heading', { name: /欢迎来到你的/ }).waitFor();
  await page.getByText('共 3').waitFor();
  assert.equal(await page.locator('.home-card').count(), 3);
  // Type pills in the entry's order, the first one strong.
  const card = page.locator('.home-card', { hasText: '机器学习入门' });
  assert.equal((await card.locator('.type-pill').allTextContents()).join(','), '概念,教程');
  assert.match(await card.locator('.type-pill').first().getAttribute('class'), /type-pill-primary/);
  await page.getByRole('button', { name: '语录' }).click();
  await page.getByText('1 / 3').waitFor();
  await page.getByRole('button', { name: '全部' }).click();
  await shots(page, 'home');
  await entryItem('HTML 语义化笔记').press('Enter');
  await page.waitForURL((url) => new URL(url).pathname === '/entry/html-语义化笔记' || new URL(url).pathname.startsWith('/entry/html'));
  await sidebar().locator('.tree-entry[aria-current="page"]', { hasText: 'HTML 语义化笔记' }).waitFor();
  await shots(page, 'entry-highlighted');
  await sidebar().getByRole('link', { name: 'Brimvale 首页' }).click();
  await page.getByText('共 3').waitFor();
});

test('the filter matches titles, tags and group names', async () => {
  const { page } = app;
  const filter = page.getByPlaceholder('过滤档案…');
  await filter.fill('ml');
  await entryItem('机器学习入门').waitFor();
  await entryItem('HTML 语义化笔记').waitFor();
  assert.equal(await sidebar().locator('.tree-entry').count(), 2);
  await shots(page, 'sidebar-filter');
  await filter.fill('没有这种档案');
  await sidebar().getByText('没有匹配的档案').waitFor();
  await filter.press('Escape');
  await entryItem('《论语》摘抄').waitFor();
});

test('a new group receives an entry dragged onto it', async () => {
  const { page } = app;
  await page.getByRole('button', { name: '新建分组' }).click();
  const dialog = page.getByRole('dialog', { name: '新建分组' });
  await dialog.getByLabel('名称').fill('');
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.getByText('名称不能为空').waitFor();
  await dialog.getByLabel('名称').fill('读书笔记');
  await shots(page, 'group-dialog');
  await dialog.getByLabel('名称').press('Enter');
  await dialog.waitFor({ state: 'detached' });
  await groupNode('读书笔记').waitFor();

  await entryItem('《论语》摘抄').dragTo(groupNode('读书笔记'));
  await groupNode('读书笔记').getByText('(1)').waitFor();
  const groups = await cli('listGroups');
  const group = groups.find((g) => g.name === '读书笔记');
  const pages = await cli('listPages');
  assert.equal(pages.find((p) => p.title === '《论语》摘抄').groupId, group.id);

  // The menus offer the group dialogs and the move between groups.
  await shots(page, 'group-menu', async () => {
    await groupNode('读书笔记').hover();
    await groupNode('读书笔记').getByRole('button', { name: '更多操作' }).click();
    await page.getByRole('menuitem', { name: '重命名' }).waitFor();
  });
  await page.keyboard.press('Escape');
  await page.getByRole('menu').waitFor({ state: 'detached' });
  await shots(page, 'entry-menu', async () => {
    await entryItem('HTML 语义化笔记').hover();
    await entryItem('HTML 语义化笔记').getByRole('button', { name: '更多操作' }).click();
    await page.getByRole('menuitem', { name: '修改分组' }).hover();
    await page.getByRole('menuitem', { name: '📁 读书笔记' }).waitFor();
  });
  await page.getByRole('menuitem', { name: '📁 读书笔记' }).click();
  await groupNode('读书笔记').getByText('(2)').waitFor();
  assert.equal((await cli('listPages')).find((p) => p.title === 'HTML 语义化笔记').groupId, group.id);
});

test('deleting a group keeps its entries as ungrouped', async () => {
  const { page } = app;
  await groupNode('读书笔记').hover();
  await groupNode('读书笔记').getByRole('button', { name: '更多操作' }).click();
  await page.getByRole('menuitem', { name: '删除分组' }).click();
  const dialog = page.getByRole('alertdialog', { name: '删除「读书笔记」?' });
  await dialog.getByText('该分组下有 2 个档案。请选择：').waitFor();
  await shots(page, 'group-delete-dialog');
  await dialog.getByRole('button', { name: '移到未分组' }).click();
  await dialog.waitFor({ state: 'detached' });
  await groupNode('读书笔记').waitFor({ state: 'detached' });
  await sidebar().locator('.tree-ungrouped', { hasText: '(3)' }).waitFor();
  assert.deepEqual(await cli('listGroups'), []);
});

test('delete moves an entry to the recycle bin; restore brings it back; purge erases it', async () => {
  const { page } = app;
  const title = '机器学习入门';
  const { id } = (await cli('listPages')).find((p) => p.title === title);

  const deleteFromSidebar = async () => {
    await entryItem(title).hover();
    await entryItem(title).getByRole('button', { name: '更多操作' }).click();
    await page.getByRole('menuitem', { name: '删除' }).click();
    const dialog = page.getByRole('alertdialog', { name: '删除档案' });
    await dialog.getByText(`确定要删除「${title}」吗？`).waitFor();
    return dialog;
  };

  let dialog = await deleteFromSidebar();
  await shots(page, 'delete-dialog');
  await dialog.getByRole('button', { name: '移到回收箱' }).click();
  await dialog.waitFor({ state: 'detached' });
  await entryItem(title).waitFor({ state: 'detached' });
  await sidebar().getByRole('link', { name: /回收箱\s*1/ }).waitFor();

  await sidebar().getByRole('link', { name: /回收箱/ }).click();
  await page.getByRole('heading', { name: '回收箱' }).waitFor();
  const row = page.locator('.bin-row', { hasText: title });
  await row.getByText(/^删除于 /).waitFor();
  await page.getByText('1 份档案在回收箱').waitFor();
  await shots(page, 'recycle-bin');

  await row.getByRole('button', { name: '恢复' }).click();
  await page.waitForURL((url) => new URL(url).pathname.startsWith('/entry/'));
  await entryItem(title).waitFor();
  assert.ok(existsSync(join(await cli('getLibraryPath'), 'pages', `${id}.json`)));

  // Purge from the sidebar: through the recycle bin, after a second question.
  dialog = await deleteFromSidebar();
  await dialog.getByRole('button', { name: '更多选项(彻底删除)' }).click();
  await dialog.getByRole('button', { name: '彻底删除(不可恢复)' }).click();
  const question = page.getByRole('alertdialog').filter({ hasText: '彻底删除后无法恢复，确定？' });
  await question.getByRole('button', { name: '取消' }).click();
  await question.waitFor({ state: 'detached' });
  await entryItem(title).waitFor();
  await dialog.getByRole('button', { name: '彻底删除(不可恢复)' }).click();
  await question.getByRole('button', { name: '彻底删除' }).click();
  await dialog.waitFor({ state: 'detached' });
  await entryItem(title).waitFor({ state: 'detached' });

  const library = await cli('getLibraryPath');
  assert.ok(!existsSync(join(library, 'pages', `${id}.json`)));
  assert.ok(!readdirSync(join(library, 'trash')).includes(`${id}.json`));
  await page.goto('brimvale://app/recycle-bin');
  await page.getByText('回收箱是空的').waitFor();
  await shots(page, 'recycle-bin-empty');
});

test('a long library opens on its first screen, then every entry is listed', async () => {
  await app.stop();
  // More entries without a group than the first screen holds.
  for (let i = 0; i < 45; ++i) await cli('createPage', { title: `长列表 ${i}`, html: `<p>第 ${i} 条</p>` });
  const total = (await cli('listPages')).length;
  app = await startApp({ serviceUrl: service.url, dataDir });
  const { page } = app;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByText(`共 ${total}`).waitFor({ timeout: 20000 });
  assert.equal((await sidebar().locator('.sidebar-section-count').textContent()).trim(), String(total));
  // The oldest of them is past the first screen: it comes with the whole tree.
  const tree = sidebar().locator('.sidebar-tree');
  await page.waitForFunction(() => !document.querySelector('.tree-more'), null, { timeout: 20000 });
  await tree.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await entryItem('长列表 0').waitFor();
});
