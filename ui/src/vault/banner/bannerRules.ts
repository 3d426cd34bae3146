// When the home reminder to turn backup on is due, and what each control stores.

export interface BannerBackup {
  enabled?: unknown;
  salt?: unknown;
  dismissedInSession?: unknown;
  permanentlyDismissed?: unknown;
  firstPromptedAt?: unknown;
}

export const REMINDER_MIN_ENTRIES = 10;

export function bannerDue(backup: BannerBackup | null, pageCount: number | null): boolean {
  if (!backup || pageCount === null) return false;
  const backupOn = backup.enabled === true && typeof backup.salt === 'string' && backup.salt !== '';
  if (backupOn || backup.permanentlyDismissed === true || backup.dismissedInSession === true) return false;
  return pageCount >= REMINDER_MIN_ENTRIES;
}

export type BannerControl = 'setup' | 'later' | 'never' | 'close';

export function dismissPatch(control: BannerControl, backup: BannerBackup, now: Date = new Date()) {
  if (control !== 'never') return { dismissedInSession: true };
  const prompted = typeof backup.firstPromptedAt === 'string' && backup.firstPromptedAt ? backup.firstPromptedAt : now.toISOString();
  return { permanentlyDismissed: true, dismissedInSession: true, firstPromptedAt: prompted };
}
