// Writes a library of N entries (1-4 KB of text each, in 60 groups) as the
// record files themselves: seconds, where N synced creates take minutes.
// As a command: node bench/make-library.mjs OUT_DIR ENTRIES
import { mkdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';

const words = ['knowledge', 'entry', 'graph', 'local', 'first', 'notes', 'sync', 'vault', '文档', '学习', '概念', 'the'];

/** Fills `library` (pages/ and groups.json) with `entries` entries. */
export function writeLibrary(library, entries) {
  mkdirSync(join(library, 'pages'), { recursive: true });
  const groups = Array.from({ length: 60 }, (_, i) => ({
    id: randomUUID(),
    name: `分组 ${i}`,
    parentId: null,
    order: i,
    createdAt: new Date().toISOString(),
    updatedAt: new Date().toISOString(),
  }));
  for (let i = 10; i < groups.length; i++) groups[i].parentId = groups[i % 10].id;
  writeFileSync(join(library, 'groups.json'), JSON.stringify({ schemaVersion: 1, groups }, null, 2));
  const now = Date.now();
  for (let i = 0; i < entries; i++) {
    let text = '';
    const size = 1024 + ((i * 7919) % 3072);
    while (text.length < size) text += words[(i * 31 + text.length) % words.length] + ' ';
    const id = randomUUID();
    const when = new Date(now - i * 60000).toISOString();
    const page = {
      schemaVersion: 2,
      id,
      slug: `entry-${i}`,
      title: `档案 ${i} ${words[i % words.length]}`,
      pageTypes: [['concept', 'note', 'tutorial', 'quote'][i % 4]],
      content: { delta: { ops: [{ insert: `${text}\n` }] }, text },
      tags: [`tag${i % 7}`, `标签${i % 13}`],
      related: [],
      mergedFrom: [],
      mergedInto: [],
      groupId: i % 3 === 0 ? null : groups[i % groups.length].id,
      createdAt: when,
      updatedAt: when,
      version: 1,
    };
    writeFileSync(join(library, 'pages', `${id}.json`), JSON.stringify(page, null, 2));
  }
}

if (process.argv[1] === import.meta.filename) {
  const [out, count] = process.argv.slice(2);
  if (!out || !(Number(count) > 0)) {
    console.error('usage: node bench/make-library.mjs OUT_DIR ENTRIES');
    process.exit(2);
  }
  // Built beside and renamed into place: a half-written library is never taken for a finished one.
  const partial = `${out}.partial`;
  rmSync(partial, { recursive: true, force: true });
  writeLibrary(partial, Number(count));
  renameSync(partial, out);
}
