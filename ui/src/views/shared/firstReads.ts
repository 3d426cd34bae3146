// The reads of the first library view (sidebar and home), started the moment
// the library is ready instead of once the view's code has loaded and drawn:
// the views find them in the shared read cache, done or under way.
import { firstScreenTree, listGroups, loadManifest, type GroupTree } from '../../bridge/library';
import { peekFresh, readFresh, type FirstPart } from './readCache';

/**
 * The sidebar's first screen of the tree: what the views draw first when they
 * have no whole tree yet (for a large library, a small part of its bytes).
 */
export const FIRST_SCREEN: FirstPart<GroupTree> = {
  key: 'groupTree:firstScreen',
  fetcher: firstScreenTree,
  isWhole: (tree) => tree?.partial !== true,
};

/** The freshest tree the read cache holds, whole or its first screen: what a view draws in its first render. */
export function heldGroupTree(): GroupTree | undefined {
  return peekFresh<GroupTree>('groupTree') ?? peekFresh<GroupTree>(FIRST_SCREEN.key);
}

/** How long the first view waits for its reads before it draws without them. */
export const FIRST_READS_PATIENCE_MS = 1000;

/**
 * Starts the first view's reads (unless under way or fresh) and settles once
 * all have, or after `patienceMs`. A failure is the views' to report.
 */
export function firstLibraryReads(patienceMs = FIRST_READS_PATIENCE_MS): Promise<void> {
  const quiet = () => {};
  const reads = [
    readFresh(FIRST_SCREEN.key, FIRST_SCREEN.fetcher),
    readFresh('listGroups', listGroups),
    readFresh('loadManifest', loadManifest),
  ].map((read) => read.then(quiet, quiet));
  return Promise.race([Promise.all(reads).then(quiet), new Promise<void>((done) => setTimeout(done, patienceMs))]);
}

export function startFirstLibraryReads(): void {
  void firstLibraryReads();
}
