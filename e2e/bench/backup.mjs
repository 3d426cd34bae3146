// Prints the time and peak memory of exporting a large library to a backup
// file and importing it into another account's library (default 10,000
// entries and 500 images of 1 MB). Run from e2e/:
//   node bench/backup.mjs [entries] [images]
import { execFile } from 'node:child_process';
import { randomBytes, randomUUID, createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { bin, startService } from '../lib/harness.mjs';

const run = promisify(execFile);
const entries = Number(process.argv[2] ?? 10000);
const images = Number(process.argv[3] ?? 500);
const work = mkdtempSync(join(tmpdir(), 'brimvale-bench-backup-'));
const service = await startService();

// Runs one command under GNU time; answers its result, wall time and peak resident memory.
async function cli(dataDir, name, args = {}) {
  const { stdout, stderr } = await run(
    '/usr/bin/time',
    ['-f', 'BENCH %e %M', bin('brimvale-cli'), '--data-dir', dataDir, '--service-url', service.url, 'invoke', name, JSON.stringify(args)],
    { maxBuffer: 1 << 28 },
  );
  const [, seconds, kib] = stderr.match(/BENCH ([\d.]+) (\d+)/);
  return { result: JSON.parse(stdout), seconds: Number(seconds), peakMiB: Number(kib) / 1024 };
}

async function account(name) {
  const dataDir = join(work, name);
  await cli(dataDir, 'register', { email: `bench-${name}-${Date.now()}@example.com`, password: 'Correct-Horse-7' });
  return { dataDir, library: (await cli(dataDir, 'getLibraryPath')).result };
}

try {
  const source = await account('source');
  mkdirSync(join(source.library, 'pages'), { recursive: true });
  mkdirSync(join(source.library, 'media'), { recursive: true });
  const media = [];
  for (let i = 0; i < images; i++) {
    const bytes = randomBytes(1 << 20);
    const name = `${createHash('sha256').update(bytes).digest('hex')}.png`;
    writeFileSync(join(source.library, 'media', name), bytes);
    media.push(name);
  }
  const now = Date.now();
  for (let i = 0; i < entries; i++) {
    const text = `档案 ${i} `.repeat(100 + (i % 300));
    const ops = [{ insert: `${text}\n` }];
    if (i < media.length) ops.push({ insert: { image: `media/${media[i]}` } }, { insert: '\n' });
    const id = randomUUID();
    const when = new Date(now - i * 60000).toISOString();
    const page = {
      schemaVersion: 2, id, slug: `entry-${i}`, title: `档案 ${i}`, pageTypes: ['note'],
      content: { delta: { ops }, text }, tags: [`tag${i % 7}`], related: [], mergedFrom: [], mergedInto: [],
      groupId: null, createdAt: when, updatedAt: when, version: 1,
    };
    writeFileSync(join(source.library, 'pages', `${id}.json`), JSON.stringify(page, null, 2));
  }
  rmSync(join(source.library, 'manifest.json'), { force: true });

  const file = join(work, 'library-backup.zip');
  const exported = await cli(source.dataDir, 'exportLocalBackup', { path: file, password: 'Correct-Horse-7' });
  console.log(`export: ${exported.seconds.toFixed(1)} s, peak ${exported.peakMiB.toFixed(0)} MiB, file ${(statSync(file).size / 2 ** 20).toFixed(0)} MiB`);

  const target = await account('target');
  const imported = await cli(target.dataDir, 'importLocalBackup', { path: file, password: 'Correct-Horse-7', replace: true });
  console.log(`import: ${imported.seconds.toFixed(1)} s, peak ${imported.peakMiB.toFixed(0)} MiB`);
  console.log(`counts: ${JSON.stringify(imported.result)}`);
} finally {
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
