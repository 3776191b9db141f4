// Events from native code. The shell delivers each one by evaluating
// window.__quorvel_event(name, payload) in the page; every listener of that name is called
// with {event, payload}. Listening is local to the page: nothing is sent to native code.

declare global {
  interface Window {
    __quorvel_event?: (name: string, payload: unknown) => void;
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

window.__quorvel_event = deliver;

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
  return () => unlisten(name, callback);
}
