import { useContext, useEffect, useRef } from 'react';
import { UNSAFE_NavigationContext } from 'react-router-dom';
import { setLeaveGuard } from '../../views/shared/unsavedChanges';

type NavigateFn = (...args: unknown[]) => void;
interface Navigator {
  push: NavigateFn;
  replace: NavigateFn;
}

/** The router's place in the session history, which it keeps in each entry's state. */
function historyIndex(): number | null {
  const idx = (window.history.state as { idx?: unknown } | null)?.idx;
  return typeof idx === 'number' ? idx : null;
}

/**
 * While `blocking()` is true, route changes, sign-out and closing the window
 * first run `ask`; the change goes ahead only when it resolves true. The
 * plain router has no blocker of its own, so the navigator is wrapped; back
 * and forward (mouse buttons, Alt+arrows) are caught before the router sees
 * them, undone, and done again once `ask` agrees.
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
    // Where the guarded view stands; a pop elsewhere is measured from here.
    let here = historyIndex();
    const guarded =
      (original: NavigateFn): NavigateFn =>
      (...args) => {
        const go = () => {
          original.apply(nav, args);
          here = historyIndex();
        };
        if (!blockingRef.current()) {
          go();
          return;
        }
        if (asking) return;
        asking = true;
        void askRef.current().then((answer) => {
          asking = false;
          if (answer) go();
        });
      };
    nav.push = guarded(push);
    nav.replace = guarded(replace);

    let undoing = false; // the pop that puts the view back: the router never sees it
    let passing = false; // the pop the answer allowed: the router follows it
    let leaving = 0; // how far the pop that was put back went
    // Asked once the view is back in place, so the answer's own pop cannot
    // cross the one that undoes.
    const askThenGo = () => {
      if (asking) return;
      asking = true;
      void askRef.current().then((go) => {
        asking = false;
        if (!go) return;
        passing = true;
        window.history.go(leaving);
      });
    };
    const onPopState = (event: PopStateEvent) => {
      if (passing) {
        passing = false;
        here = historyIndex();
        return;
      }
      if (undoing) {
        undoing = false;
        event.stopImmediatePropagation();
        askThenGo();
        return;
      }
      const to = historyIndex();
      if (!blockingRef.current() || here === null || to === null || to === here) {
        here = to;
        return;
      }
      event.stopImmediatePropagation();
      leaving = to - here;
      undoing = true;
      window.history.go(-leaving);
    };
    // Capturing on the window runs before the router's own listener.
    window.addEventListener('popstate', onPopState, { capture: true });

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
      window.removeEventListener('popstate', onPopState, { capture: true });
      window.removeEventListener('beforeunload', onBeforeUnload);
      removeGuard();
    };
  }, [navigator]);
}
