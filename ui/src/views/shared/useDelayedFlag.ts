import { useEffect, useState } from 'react';

/** True once `flag` has been true for `ms` without a break, so quick work shows no flicker. */
export function useDelayedFlag(flag: boolean, ms = 300): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!flag) {
      setShown(false);
      return;
    }
    const timer = setTimeout(() => setShown(true), ms);
    return () => clearTimeout(timer);
  }, [flag, ms]);
  return flag && shown;
}
