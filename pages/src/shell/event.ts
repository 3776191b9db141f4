// Events from native code. The shell delivers each one by evaluating
// window.__quorvel_event(name, payload) in the page; every listener of that name is called
// with {event, payload}. Listening is local to the page: nothing is sent to native code.
//
// A window is often shown and sent an event at once (the overlay with a dictation's error),
// before its page has drawn and listened. Such events wait, first in __quorvel_early (the
// shell's boot script fills it until this module runs), then here until the page's first
// listen(); they are delivered right after the task of that listen(), so every listener
// registered along with it sees them.

declare global {
  interface Window {
    __quorvel_event?: (name: string, payload: unknown) => void;
    __quorvel_early?: Array<[string, unknown]>;
  }
}

export type Event<T> = { event: string; payload: T };
export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

const listeners = new Map<string, Set<EventCallback<unknown>>>();

function deliver(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  // A listener that unlistens while being called must not disturb the others.
  for (const callback of [...set]) {
    try {
      callback({ event: name, payload });
    } catch (error) {
      console.error(`listener of ${name} failed`, error);
    }
  }
}

// Enough for anything a page is sent while it loads; the oldest give way.
const MAX_EARLY_EVENTS = 256;
let early: Array<[string, unknown]> | null = [...(window.__quorvel_early ?? [])];
delete window.__quorvel_early;

function receive(name: string, payload: unknown): void {
  if (early === null) {
    deliver(name, payload);
    return;
  }
  if (early.length >= MAX_EARLY_EVENTS) early.shift();
  early.push([name, payload]);
}

function deliverEarlyEvents(): void {
  if (early === null) return;
  const waiting = early;
  early = null;
  for (const [name, payload] of waiting) deliver(name, payload);
}

window.__quorvel_event = receive;

export function unlisten<T>(name: string, callback: EventCallback<T>): void {
  const set = listeners.get(name);
  if (!set) return;
  set.delete(callback as EventCallback<unknown>);
  if (set.size === 0) listeners.delete(name);
}

// Returns a promise of the function that removes this listener again.
export async function listen<T>(name: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(callback as EventCallback<unknown>);
  if (early !== null) queueMicrotask(deliverEarlyEvents);
  return () => unlisten(name, callback);
}
