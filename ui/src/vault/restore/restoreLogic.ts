// Input rules and labels of the restore view.

/** Words of a typed phrase: trimmed, split on any run of white space (line breaks too). */
export function splitPhrase(text: string): string[] {
  const trimmed = text.trim();
  return trimmed ? trimmed.split(/\s+/) : [];
}

export type CredentialMode = 'password' | 'phrase';

/** The message that keeps the user in the credential stage, or null to go on. */
export function checkCredential(mode: CredentialMode, password: string, phraseText: string): string | null {
  if (mode === 'password') return password ? null : '请输入密码';
  return splitPhrase(phraseText).length === 12 ? null : '请输入 12 个单词的短语(空格分隔)';
}

export const sizeInMb = (bytes: number) => (bytes / 1024 / 1024).toFixed(1);

export const shortLibraryId = (id: string) => `${id.slice(0, 8)}…`;

/** Newest first by the ISO text, as the service writes it. */
export function newestFirst<T extends { createdAt: string }>(items: readonly T[]): T[] {
  return [...items].sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}
