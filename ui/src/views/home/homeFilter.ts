import type { TreeEntry } from '../../bridge/library';
import { effectiveTypes } from '../shared/pageTypes';

export const MAX_CARDS = 12;

/**
 * Entries of the chosen type (all without a choice), their number, and the
 * cards to draw. `total` counts the entries when `pages` holds only the newest.
 */
export function homeSelection(pages: TreeEntry[], chip: string | null, total = pages.length) {
  const matching = chip ? pages.filter((p) => effectiveTypes(p.pageTypes).includes(chip)) : pages;
  return {
    matching: matching.length,
    cards: matching.slice(0, MAX_CARDS),
    counter: chip ? `${matching.length} / ${total}` : `共 ${total}`,
  };
}
