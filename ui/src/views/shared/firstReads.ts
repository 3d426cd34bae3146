// The reads of the first library view (sidebar and home), started the moment
// the library is ready instead of once the view's code has loaded and drawn:
// the views find them under way in the shared read cache and wait for them.
import { groupTree, listGroups, loadManifest } from '../../bridge/library';
import { readFresh } from './readCache';

export function startFirstLibraryReads(): void {
  // A failure is the views' to report when they read.
  const quiet = () => {};
  readFresh('groupTree', groupTree).catch(quiet);
  readFresh('listGroups', listGroups).catch(quiet);
  readFresh('loadManifest', loadManifest).catch(quiet);
}
