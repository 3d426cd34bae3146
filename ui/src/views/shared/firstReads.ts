// The reads of the first library view (sidebar and home), started the moment
// the library is ready instead of once the view's code has loaded and drawn:
// the views find them under way in the shared read cache and wait for them.
import { firstScreenTree, listGroups, loadManifest, type GroupTree } from '../../bridge/library';
import { readFresh, type FirstPart } from './readCache';

/**
 * The sidebar's first screen of the tree: what the views draw first when they
 * have no whole tree yet (for a large library, a small part of its bytes).
 */
export const FIRST_SCREEN: FirstPart<GroupTree> = {
  key: 'groupTree:firstScreen',
  fetcher: firstScreenTree,
  isWhole: (tree) => tree?.partial !== true,
};

export function startFirstLibraryReads(): void {
  // A failure is the views' to report when they read.
  const quiet = () => {};
  readFresh(FIRST_SCREEN.key, FIRST_SCREEN.fetcher).catch(quiet);
  readFresh('listGroups', listGroups).catch(quiet);
  readFresh('loadManifest', loadManifest).catch(quiet);
}
