// Decisions of the entry editor that do not draw anything: the tag list, what
// counts as an unsaved change, and whether a save may write.
import type { Document } from '../../bridge/entry';

/** Splits at ASCII commas only; a full-width comma belongs to the tag. */
export function parseTags(text: string): string[] {
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece.length > 0);
}

export interface EditorSnapshot {
  title: string;
  tagsText: string;
  document: Document;
}

function sameDocument(a: Document, b: Document): boolean {
  return JSON.stringify(a.ops ?? []) === JSON.stringify(b.ops ?? []);
}

/** Whether the form differs from what was loaded or last saved. */
export function hasUnsavedChanges(saved: EditorSnapshot, current: EditorSnapshot): boolean {
  return (
    saved.title !== current.title ||
    parseTags(saved.tagsText).join('\u0000') !== parseTags(current.tagsText).join('\u0000') ||
    !sameDocument(saved.document, current.document)
  );
}

export type SaveDecision = 'missing' | 'conflict' | 'write';

/**
 * A save may replace the stored record only when it is still the version the
 * editor loaded; a sync or another window may have written a newer one.
 */
export function decideSave(loadedVersion: number | null, stored: { version?: unknown } | null): SaveDecision {
  if (!stored) return 'missing';
  if (loadedVersion !== null && stored.version !== loadedVersion) return 'conflict';
  return 'write';
}

/** The choice offered when the user leaves with unsaved changes. */
export type LeaveChoice = 'save' | 'discard' | 'stay';
