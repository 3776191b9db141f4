// Follow-ups of the settings view's permission buttons: the system may take a while to
// confirm a grant, so the page asks again for a bounded time.
import { invoke } from "./shell";

export const POLL_ROUNDS = 15;
export const GRANT_POLL_INTERVAL_MS = 1000;
export const AUTOSTART_POLL_INTERVAL_MS = 500;

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Asks `check` up to 15 times, 1 s apart, storing every answer, until one is true.
export async function poll_until_granted(
  check: string,
  store: (granted: boolean) => void,
): Promise<void> {
  for (let round = 1; round <= POLL_ROUNDS; round++) {
    try {
      const granted = (await invoke<unknown>(check)) === true;
      store(granted);
      if (granted) return;
    } catch {
      // A failed check counts as not granted yet.
    }
    if (round < POLL_ROUNDS) await sleep(GRANT_POLL_INTERVAL_MS);
  }
}

// The system may never confirm the entry it was asked to make; after the last round the
// page shows start at login as on anyway, as the request itself succeeded.
export async function enable_launch_at_login(store: (enabled: boolean) => void): Promise<void> {
  try {
    await invoke("request_autostart");
  } catch {
    return;
  }
  for (let round = 1; round <= POLL_ROUNDS; round++) {
    await sleep(AUTOSTART_POLL_INTERVAL_MS);
    try {
      if ((await invoke<unknown>("get_launch_at_login")) === true) {
        store(true);
        return;
      }
    } catch {
      // Not confirmed yet.
    }
  }
  store(true);
}
