import { useEffect, useState, useSyncExternalStore } from 'react';
import { ForcedUpdateDialog } from './ForcedUpdateDialog';
import { UpdateBanner } from './UpdateBanner';
import { bannerVisible, UpdateChecker } from './UpdateChecker';
import './update.css';

/**
 * The update checker of the signed-in layout: the banner at the top of the
 * window for an optional update, the forced dialog for a mandatory one.
 */
export function UpdatePrompt() {
  const [checker] = useState(() => new UpdateChecker());
  const state = useSyncExternalStore(checker.subscribe, checker.getState);

  useEffect(() => {
    checker.start();
    return () => checker.stop();
  }, [checker]);

  const forced = state.mode === 'mandatory';
  useEffect(() => {
    if (!forced) return;
    // A reload or a navigation away would only come back to this dialog.
    const refuse = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', refuse);
    return () => window.removeEventListener('beforeunload', refuse);
  }, [forced]);

  if (forced && state.offer) return <ForcedUpdateDialog state={state} onUpdate={() => void checker.installNow()} />;
  if (bannerVisible(state))
    return <UpdateBanner state={state} onUpdate={() => void checker.installNow()} onDismiss={() => checker.dismiss()} />;
  return null;
}
