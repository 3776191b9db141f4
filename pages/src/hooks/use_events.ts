// Listeners of events from native code for the component's life: registered once when it
// mounts, each calling the handler of the latest render, and removed when it goes away,
// also when that happens before a registration has resolved.
//
// Both are layout effects, so they run in the same task as the commit that first draws the
// component: an event that arrives once the page shows anything finds its listener. As
// passive effects they ran in a later task when the first render took longer than the
// scheduler's slice, and an event delivered in between was lost.
import { useLayoutEffect, useRef } from "react";
import { listen, type UnlistenFn } from "../shell";

export type EventHandlers = Readonly<Record<string, (payload: unknown) => void>>;

export function useEvents(handlers: EventHandlers): void {
  const latest = useRef(handlers);
  useLayoutEffect(() => {
    latest.current = handlers;
  });
  useLayoutEffect(() => {
    const pending: Array<Promise<UnlistenFn>> = Object.keys(latest.current).map((name) =>
      listen<unknown>(name, (event) => latest.current[name]?.(event.payload)),
    );
    return () => {
      for (const p of pending) p.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);
}
