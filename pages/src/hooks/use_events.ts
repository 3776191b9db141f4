// Listeners of events from native code for the component's life: registered once when it
// mounts, each calling the handler of the latest render, and removed when it goes away,
// also when that happens before a registration has resolved.
import { useEffect, useRef } from "react";
import { listen, type UnlistenFn } from "../shell";

export type EventHandlers = Readonly<Record<string, (payload: unknown) => void>>;

export function useEvents(handlers: EventHandlers): void {
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });
  useEffect(() => {
    const pending: Array<Promise<UnlistenFn>> = Object.keys(latest.current).map((name) =>
      listen<unknown>(name, (event) => latest.current[name]?.(event.payload)),
    );
    return () => {
      for (const p of pending) p.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);
}
