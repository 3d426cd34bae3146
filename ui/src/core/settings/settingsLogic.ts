// The settings screen's rules that do not draw: messages, names and checks.

/** Whether two library paths are the same folder (trailing "/" ignored). */
export function samePath(a: string | null | undefined, b: string | null | undefined): boolean {
  if (!a || !b) return false;
  const trim = (p: string) => p.replace(/\/+$/, '');
  return trim(a) === trim(b);
}

/** A picked folder as the library folder the relocation will use. */
export function normalizeLibraryDir(picked: string): string {
  const trimmed = picked.replace(/\/+$/, '');
  return trimmed.endsWith('/library') ? trimmed : `${trimmed}/library`;
}

export const relocateQuestion = (picked: string) => `将把现有数据迁移到：\n${normalizeLibraryDir(picked)}\n\n继续？`;

export const resetQuestion = (defaultPath: string) =>
  `重置为默认路径？\n${defaultPath}\n\n(不会删除当前数据，只是切回默认)`;

export const relocatedText = (fileCount: number, newPath: string) => `迁移完成： ${fileCount} 个文件 → ${newPath}`;

export const RESET_DONE = '已切回默认路径(立即生效，列表已刷新)';

/** "brimvale-backup-20250304-0506.zip" in UTC. */
export function backupFileName(now: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  const date = `${now.getUTCFullYear()}${two(now.getUTCMonth() + 1)}${two(now.getUTCDate())}`;
  return `brimvale-backup-${date}-${two(now.getUTCHours())}${two(now.getUTCMinutes())}.zip`;
}

/** The export's password rule, or null when the pair is fine. Length counts UTF-16 units. */
export function exportPasswordError(password: string, confirmation: string): string | null {
  if (password === '') return '请输入本地备份密码';
  if (password.length < 8) return '本地备份密码至少 8 个字符';
  if (password !== confirmation) return '两次输入的本地备份密码不一致';
  return null;
}

export const importPasswordError = (password: string): string | null =>
  password === '' ? '请输入导出时用的本地备份密码' : null;

export interface ExportCounts {
  pageCount: number;
  groupCount: number;
}

export interface ImportCounts {
  pageCount: number;
  trashCount: number;
  groupCount: number;
  mediaCount: number;
}

export interface ImportPreview extends ImportCounts {
  createdAt: string | null;
  preview: true;
}

export const exportedText = (c: ExportCounts) => `导出成功:${c.pageCount} 篇档案、${c.groupCount} 个分组`;

export const importedText = (c: ImportCounts) =>
  `导入成功:${c.pageCount} 篇档案、${c.trashCount} 篇回收站、${c.groupCount} 个分组、${c.mediaCount} 张图片`;

/** The yes/no question shown before an import replaces anything. */
export function importQuestion(p: ImportPreview, formatDate: (iso: string) => string): string {
  const when = p.createdAt ? `导出时间：${formatDate(p.createdAt)}\n` : '';
  return (
    `${when}备份里有 ${p.pageCount} 篇档案、${p.trashCount} 篇回收站、${p.groupCount} 个分组、${p.mediaCount} 张图片。\n\n` +
    '已经存在的档案或分组会被备份里的版本替换(本机更新过的档案另存到 conflicts 文件夹)。继续导入？'
  );
}

/** The error's message, or the fallback when it has none. */
export function errorMessage(error: unknown, fallback: string): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message || fallback;
}

/** "✗ " + the error's message, or the fallback when it has none. */
export const failureText = (error: unknown, fallback: string) => `✗ ${errorMessage(error, fallback)}`;

/** The first 8 characters of an id and an ellipsis. */
export const shortId = (id: string) => `${id.slice(0, 8)}…`;

/** `created_at` as a local date in the zh-CN style. */
export function registeredDate(iso: unknown): string {
  if (typeof iso !== 'string' || iso === '') return '';
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? iso : date.toLocaleDateString('zh-CN');
}

/** The bracket of the no-cloud-copy warning. */
export const pendingBracket = (pending: number) =>
  pending > 0 ? `（还有 ${pending} 条改动未同步）` : '（未开启云端备份或从未同步）';
