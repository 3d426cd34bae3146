/**
 * Slot for the reminder to set up recovery credentials and backups, shown at
 * the top of the home view. It draws nothing until the backup settings are
 * built and can tell whether a reminder is due.
 */
export function BackupReminderBanner() {
  return <div className="backup-reminder-slot" data-placeholder="BackupReminderBanner" hidden />;
}
