// Timers that end with the component: one still pending when it goes away never fires.
import { useCallback, useEffect, useRef } from "react";

export type Later = (ms: number, fn: () => void) => void;

export function useLater(): Later {
  const timers = useRef(new Set<number>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const id of pending) window.clearTimeout(id);
      pending.clear();
    };
  }, []);
  return useCallback((ms: number, fn: () => void) => {
    const id = window.setTimeout(() => {
      timers.current.delete(id);
      fn();
    }, ms);
    timers.current.add(id);
  }, []);
}
