import { useContext, useEffect, useRef } from 'react';
import { UNSAFE_NavigationContext } from 'react-router-dom';
import { setLeaveGuard } from '../../views/shared/unsavedChanges';

type NavigateFn = (...args: unknown[]) => void;
interface Navigator {
  push: NavigateFn;
  replace: NavigateFn;
}

/**
 * While `blocking()` is true, route changes, sign-out and closing the window
 * first run `ask`; the change goes ahead only when it resolves true. The
 * plain router has no blocker of its own, so the navigator is wrapped.
 */
export function useLeaveGuard(blocking: () => boolean, ask: () => Promise<boolean>): void {
  const { navigator } = useContext(UNSAFE_NavigationContext);
  const blockingRef = useRef(blocking);
  blockingRef.current = blocking;
  const askRef = useRef(ask);
  askRef.current = ask;

  useEffect(() => {
    const nav = navigator as unknown as Navigator;
    const { push, replace } = nav;
    let asking = false;
    const guarded =
      (original: NavigateFn): NavigateFn =>
      (...args) => {
        if (!blockingRef.current()) {
          original.apply(nav, args);
          return;
        }
        if (asking) return;
        asking = true;
        void askRef.current().then((go) => {
          asking = false;
          if (go) original.apply(nav, args);
        });
      };
    nav.push = guarded(push);
    nav.replace = guarded(replace);

    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (!blockingRef.current()) return;
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    const removeGuard = setLeaveGuard(() => (blockingRef.current() ? askRef.current() : Promise.resolve(true)));

    return () => {
      nav.push = push;
      nav.replace = replace;
      window.removeEventListener('beforeunload', onBeforeUnload);
      removeGuard();
    };
  }, [navigator]);
}
