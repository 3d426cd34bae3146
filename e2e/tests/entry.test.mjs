// Writing an entry through the real program: the editor at "/new", a bold
// run and a pasted image stored in the library's media folder, the detail
// view, then an edit of the stored entry.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { bin, startApp, startService } from '../lib/harness.mjs';

const shots = process.env.BRIMVALE_SHOTS_DIR ?? '/tmp/shots';
mkdirSync(shots, { recursive: true });

let service;
let app;
before(async () => {
  service = await startService();
  app = await startApp({ serviceUrl: service.url });
  const { page } = app;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole('link', { name: '立即注册' }).click();
  await page.getByLabel('邮箱').fill(`entry-${Date.now()}@example.com`);
  await page.locator('#register-password').fill('Correct-Horse-42');
  await page.locator('#register-confirmation').fill('Correct-Horse-42');
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: '创建账号' }).click();
  await page.locator('.main-layout .main-area').waitFor({ timeout: 20000 });
});
after(async () => {
  await app?.stop();
  await service?.stop();
});

function findFiles(dir, match, out = []) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) findFiles(path, match, out);
    else if (match(path)) out.push(path);
  }
  return out;
}

// The mouse's back button, pressed and released over the page as the
// window's input arrives; Chromium turns it into a step back.
async function pressMouseBack(page) {
  const cdp = await page.context().newCDPSession(page);
  for (const [type, buttons] of [
    ['mousePressed', 8],
    ['mouseReleased', 0],
  ])
    await cdp.send('Input.dispatchMouseEvent', { type, x: 700, y: 600, button: 'back', buttons, clickCount: 1 });
  await cdp.detach();
}

async function historyIndex(page) {
  const cdp = await page.context().newCDPSession(page);
  const { currentIndex } = await cdp.send('Page.getNavigationHistory');
  await cdp.detach();
  return currentIndex;
}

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

// A real PNG made by the page itself, pasted as the clipboard's file item.
async function pasteImage(page) {
  await page.locator('.ql-editor').evaluate(async (editor) => {
    const canvas = document.createElement('canvas');
    canvas.width = 160;
    canvas.height = 90;
    const g = canvas.getContext('2d');
    g.fillStyle = '#1f3a34';
    g.fillRect(0, 0, 160, 90);
    g.fillStyle = '#e8875b';
    g.fillRect(20, 20, 60, 50);
    const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/png'));
    const data = new DataTransfer();
    data.items.add(new File([blob], 'paste.png', { type: 'image/png' }));
    editor.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
}

test('write a new entry with bold text and a pasted image, read it, edit it', async () => {
  const { page } = app;
  await page.setViewportSize({ width: 1280, height: 800 });

  await page.goto('brimvale://app/new');
  const title = page.getByLabel('标题');
  await title.waitFor({ timeout: 20000 });
  await title.fill('晨间笔记');
  await page.getByLabel(/标签/).fill('日记, 试验');
  const editor = page.locator('.ql-editor');
  await editor.click();
  await page.keyboard.press('Control+B');
  await page.keyboard.type('加粗的开头');
  await page.keyboard.press('Control+B');
  await page.keyboard.type(' 然后是正文。');
  await page.keyboard.press('Enter');
  await pasteImage(page);
  const pasted = editor.locator('img[data-relative-path^="media/"]');
  await pasted.waitFor({ timeout: 10000 });
  assert.match(await pasted.getAttribute('src'), /^asset:\/\/localhost\//);
  // The host serves the stored file, so the image really loads.
  await page.waitForFunction(() => document.querySelector('.ql-editor img')?.naturalWidth === 160);
  await pasted.click();
  // A selected image gets its resize handles; dragging one widens it.
  const handle = page.locator('.rte-handle-se');
  await handle.waitFor();
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + 6, box.y + 6);
  await page.mouse.down();
  await page.mouse.move(box.x + 46, box.y + 16, { steps: 4 });
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('.ql-editor img')?.getAttribute('width') === '200px');
  assert.equal(await pasted.getAttribute('height'), '113px');
  await shoot(page, 'editor-new');

  await page.getByRole('button', { name: '创建' }).click();
  await page.waitForURL((url) => new URL(url).pathname.startsWith('/entry/'), { timeout: 10000 });
  await page.getByRole('heading', { name: '晨间笔记' }).waitFor();
  await page.locator('.doc-view strong', { hasText: '加粗的开头' }).waitFor();
  await page.waitForFunction(() => document.querySelector('.doc-view img')?.naturalWidth === 160);
  await page.getByText('#日记').waitFor();
  await shoot(page, 'detail');
  await page.getByRole('button', { name: '删除' }).click();
  await page.getByRole('dialog', { name: '删除档案' }).waitFor();
  await shoot(page, 'detail-delete');
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: '删除档案' }).waitFor({ state: 'detached' });

  // The record keeps the media reference, never a display address.
  const records = findFiles(app.dataDir, (p) => /\/pages\/[^/]+\.json$/.test(p));
  assert.equal(records.length, 1);
  const stored = JSON.parse(readFileSync(records[0], 'utf8'));
  const ops = stored.content.delta.ops;
  assert.ok(ops.some((op) => op.insert === '加粗的开头' && op.attributes?.bold === true), JSON.stringify(ops));
  const image = ops.find((op) => typeof op.insert === 'object').insert.image;
  assert.match(image, /^media\/[0-9a-f]{64}\.png$/);
  assert.equal(findFiles(app.dataDir, (p) => p.endsWith(image)).length, 1);
  assert.deepEqual(stored.tags, ['日记', '试验']);

  await page.getByRole('button', { name: '编辑' }).click();
  await page.waitForURL((url) => new URL(url).pathname === `/edit/${stored.id}`);
  await page.locator('.ql-editor strong', { hasText: '加粗的开头' }).waitFor();
  await page.locator('.ql-editor img[data-relative-path]').waitFor();
  await page.getByLabel('标题').fill('晨间笔记（修订）');
  await page.locator('.ql-editor').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('补上一句。');
  await page.getByText('有未保存的修改', { exact: false }).first().waitFor();
  await shoot(page, 'editor-edit');
  // A step back through the history, by script or by the mouse's back
  // button, asks first; staying keeps the edits, the view and its address.
  const leaveDialog = page.getByRole('dialog', { name: '有未保存的修改' });
  const historyPlace = () => page.evaluate(() => [location.pathname, window.history.state?.idx]);
  const editPlace = await historyPlace();
  await page.evaluate(() => window.history.back());
  await leaveDialog.waitFor();
  await shoot(page, 'editor-leave-back');
  await page.getByRole('button', { name: '留在此页' }).click();
  await leaveDialog.waitFor({ state: 'detached' });
  await page.waitForFunction(([path]) => location.pathname === path, editPlace);
  assert.deepEqual(await historyPlace(), editPlace);
  await page.locator('.ql-editor', { hasText: '补上一句。' }).waitFor();
  assert.equal(await page.getByLabel('标题').inputValue(), '晨间笔记（修订）');
  await pressMouseBack(page);
  await leaveDialog.waitFor();
  await page.getByRole('button', { name: '留在此页' }).click();
  await leaveDialog.waitFor({ state: 'detached' });
  await page.waitForFunction(([path]) => location.pathname === path, editPlace);
  assert.deepEqual(await historyPlace(), editPlace);
  await page.locator('.ql-editor', { hasText: '补上一句。' }).waitFor();
  await page.getByRole('button', { name: '预览' }).click();
  await page.locator('.entry-preview .doc-view', { hasText: '补上一句。' }).waitFor();
  await page.locator('.entry-editor-footer').scrollIntoViewIfNeeded();
  await shoot(page, 'editor-preview');
  await page.getByRole('button', { name: '编辑', exact: true }).click();
  await page.getByRole('button', { name: '全屏', exact: true }).click();
  await page.locator('.rte-full').waitFor();
  await shoot(page, 'editor-fullscreen');
  await page.keyboard.press('Escape');
  await page.locator('.rte-full').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '保存' }).click();
  await page.waitForURL((url) => new URL(url).pathname.startsWith('/entry/'), { timeout: 10000 });
  await page.getByRole('heading', { name: '晨间笔记（修订）' }).waitFor();
  await page.getByText('补上一句。').waitFor();

  const edited = JSON.parse(readFileSync(records[0], 'utf8'));
  assert.equal(edited.version, stored.version + 1);
  assert.ok(edited.content.delta.ops.some((op) => op.insert?.image === image));

  // Leaving by the same step back discards the edits and lands once on the
  // view before the editor.
  const detailPath = new URL(page.url()).pathname;
  await page.getByRole('button', { name: '编辑' }).click();
  await page.waitForURL((url) => new URL(url).pathname === `/edit/${stored.id}`);
  await page.locator('.ql-editor', { hasText: '补上一句。' }).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('不要的一句。');
  await page.getByText('有未保存的修改', { exact: false }).first().waitFor();
  const editIndex = await historyIndex(page);
  await pressMouseBack(page);
  await leaveDialog.waitFor();
  await page.getByRole('button', { name: '放弃修改' }).click();
  await page.waitForURL((url) => new URL(url).pathname === detailPath);
  await page.getByRole('heading', { name: '晨间笔记（修订）' }).waitFor();
  await page.getByText('补上一句。').waitFor();
  await page.waitForTimeout(300);
  assert.equal(new URL(page.url()).pathname, detailPath);
  assert.equal(await historyIndex(page), editIndex - 1);
  assert.equal(await page.getByText('不要的一句。').count(), 0);
  assert.equal(JSON.parse(readFileSync(records[0], 'utf8')).version, edited.version);
});

async function createEntry(page, title, body) {
  await page.goto('brimvale://app/new');
  await page.getByLabel('标题').fill(title);
  await page.locator('.ql-editor').click();
  await page.keyboard.type(body);
  await page.getByRole('button', { name: '创建' }).click();
  await page.waitForURL((url) => new URL(url).pathname.startsWith('/entry/'), { timeout: 10000 });
  await page.getByRole('heading', { name: title }).waitFor();
  const records = findFiles(app.dataDir, (p) => /\/pages\/[^/]+\.json$/.test(p)).map((p) => JSON.parse(readFileSync(p, 'utf8')));
  return records.find((r) => r.title === title);
}

// The same engine command table from a terminal, on the program's own data.
function cli(name, args) {
  const out = execFileSync(bin('brimvale-cli'), ['--data-dir', app.dataDir, '--service-url', service.url, 'invoke', name, JSON.stringify(args)]);
  return JSON.parse(String(out));
}

test('relations both ways, a merge into another entry and its split', async () => {
  const { page } = app;
  const target = await createEntry(page, '神经网络', '由神经元组成的网络。');
  const source = await createEntry(page, '深度学习', '多层的神经网络。');
  cli('persistRelations', {
    sourceId: source.id,
    sourceTitle: source.title,
    sourceSlug: source.slug,
    relations: [
      { slug: target.slug, relationType: 'builds_on', confidence: 0.9, reason: '建立在神经网络之上' },
      { slug: 'no-such-entry', relationType: 'depends_on', confidence: 0.456, reason: '需要一个尚不存在的条目' },
    ],
  });

  await page.goto(`brimvale://app/entry/${encodeURIComponent(source.slug)}`);
  // The stored relation and, as an incoming row, the inverse the target holds.
  await page.getByText('关系网 · 2 条').waitFor();
  const pills = () => page.locator('.rel-row').evaluateAll((rows) => rows.map((r) => r.querySelector('.rel-pill').textContent));
  assert.deepEqual(await pills(), ['延伸', '被延伸']);
  await page.getByText('待解析关联 · 1 条').waitFor();
  await page.getByText('0.46').waitFor();
  await shoot(page, 'detail-relations');

  await page.locator('.rel-row').first().getByRole('link', { name: '神经网络' }).click();
  await page.getByRole('heading', { name: '神经网络' }).waitFor();
  await page.getByText('关系网 · 2 条').waitFor();
  assert.deepEqual(await pills(), ['被延伸', '延伸']);

  // Merge the source into the target from the source's own view.
  await page.goto(`brimvale://app/entry/${encodeURIComponent(source.slug)}`);
  await page.getByRole('button', { name: '删除' }).click();
  await page.getByRole('button', { name: /合并到现有档案/ }).click();
  await page.getByRole('option', { name: /神经网络/ }).click();
  await page.getByRole('button', { name: '合并', exact: true }).click();
  await page.waitForURL((url) => decodeURIComponent(new URL(url).pathname) === `/entry/${target.slug}`, { timeout: 10000 });
  await page.getByText('合并来源 · 1 篇').waitFor();
  await shoot(page, 'detail-merged-from');

  await page.goto(`brimvale://app/entry/${encodeURIComponent(source.slug)}`);
  await page.getByText('只读 · 已合并').waitFor();
  await page.getByRole('link', { name: '打开主页 →' }).waitFor();
  await shoot(page, 'merged-view');
  await page.getByRole('button', { name: /拆分\(把这页从合并中还原\)/ }).click();
  await page.getByRole('button', { name: '编辑' }).waitFor();
  await page.getByRole('heading', { name: '深度学习' }).waitFor();
  assert.equal(findFiles(app.dataDir, (p) => p.endsWith(`/pages/${source.id}.json`)).length, 1);
});
