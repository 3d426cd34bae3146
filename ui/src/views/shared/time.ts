const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function parse(iso: string | null | undefined): Date | null {
  if (!iso) return null;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}

/** "刚刚", "5 分钟前", "3 小时前", "6 天前", else the short local date. */
export function relativeTime(iso: string | null | undefined, now: number = Date.now()): string {
  const d = parse(iso);
  if (!d) return '';
  const diff = now - d.getTime();
  if (diff < MINUTE) return '刚刚';
  if (diff < HOUR) return `${Math.floor(diff / MINUTE)} 分钟前`;
  if (diff < DAY) return `${Math.floor(diff / HOUR)} 小时前`;
  if (diff < 7 * DAY) return `${Math.floor(diff / DAY)} 天前`;
  return d.toLocaleDateString('zh-CN', { year: 'numeric', month: 'numeric', day: 'numeric' });
}

/** Local date and time in the Chinese locale. */
export function formatDateTime(iso: string | null | undefined): string {
  const d = parse(iso);
  return d ? d.toLocaleString('zh-CN') : '';
}

/** Whole days left before an entry deleted at `iso` is cleaned up. */
export function daysLeft(iso: string | null | undefined, keepDays = 30, now: number = Date.now()): number | null {
  const d = parse(iso);
  if (!d) return null;
  return Math.max(0, Math.ceil((d.getTime() + keepDays * DAY - now) / DAY));
}
