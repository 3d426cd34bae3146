import { useCallback, useEffect, useRef } from 'react';
import { useBlocker } from 'react-router-dom';
import { setLeaveGuard } from '../../views/shared/unsavedChanges';

/**
 * While `blocking()` is true, route changes (links, navigate calls, back and
 * forward through the history), sign-out and closing the window first run
 * `ask`; the change goes ahead only when it resolves true. Needs a data
 * router: its blocker puts a step through the history back before the view
 * changes, and takes it again once the answer allows.
 */
export function useLeaveGuard(blocking: () => boolean, ask: () => Promise<boolean>): void {
  const blockingRef = useRef(blocking);
  blockingRef.current = blocking;
  const askRef = useRef(ask);
  askRef.current = ask;

  const blocker = useBlocker(useCallback(() => blockingRef.current(), []));
  // A second attempt while the question is open (another click on back)
  // leaves the blocker blocked on the newer step: the one answer settles it.
  const blockerRef = useRef(blocker);
  blockerRef.current = blocker;
  const asking = useRef(false);

  useEffect(() => {
    if (blocker.state !== 'blocked' || asking.current) return;
    asking.current = true;
    void askRef.current().then(
      (go) => settle(go),
      () => settle(false),
    );
    function settle(go: boolean) {
      asking.current = false;
      const now = blockerRef.current;
      if (now.state !== 'blocked') return;
      if (go) now.proceed();
      else now.reset();
    }
  }, [blocker]);

  useEffect(() => {
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (!blockingRef.current()) return;
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    const removeGuard = setLeaveGuard(() => (blockingRef.current() ? askRef.current() : Promise.resolve(true)));
    return () => {
      window.removeEventListener('beforeunload', onBeforeUnload);
      removeGuard();
    };
  }, []);
}
