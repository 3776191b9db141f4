// What the page knows of the microphone, accessibility and start at login: asked at mount,
// asked again every 2 s until all three are granted, and followed up after each request,
// as the system may take a while to confirm a grant.
import { useCallback, useEffect, useState } from "react";
import { call } from "../commands";

export const PERMISSION_POLL_MS = 2000;
export const POLL_ROUNDS = 15;
export const GRANT_POLL_INTERVAL_MS = 1000;
export const AUTOSTART_POLL_INTERVAL_MS = 500;

export type PermissionCheck = "check_microphone" | "check_accessibility";
type PermissionRequest = "request_microphone" | "request_accessibility";

// The settings view's start-at-login, microphone and accessibility rows.
export type Permissions = {
  launch_at_login: boolean;
  microphone_ok: boolean;
  accessibility_ok: boolean;
  on_enable_launch_at_login: () => void;
  on_disable_launch_at_login: () => void;
  on_enable_microphone: () => void;
  on_enable_accessibility: () => void;
};

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Asks `check` up to 15 times, 1 s apart, storing every answer, until one is true.
export async function poll_until_granted(check: PermissionCheck, store: (granted: boolean) => void): Promise<void> {
  for (let round = 1; round <= POLL_ROUNDS; round++) {
    try {
      const granted = (await call(check)) === true;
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
    await call("request_autostart");
  } catch {
    return;
  }
  for (let round = 1; round <= POLL_ROUNDS; round++) {
    await sleep(AUTOSTART_POLL_INTERVAL_MS);
    try {
      if ((await call("get_launch_at_login")) === true) {
        store(true);
        return;
      }
    } catch {
      // Not confirmed yet.
    }
  }
  store(true);
}

// A refused request still gets its follow-up: the grant may come from elsewhere.
function request_then_poll(request: PermissionRequest, check: PermissionCheck, store: (granted: boolean) => void) {
  void call(request)
    .catch(() => {})
    .then(() => poll_until_granted(check, store));
}

export function usePermissions(): Permissions {
  const [microphoneOk, setMicrophoneOk] = useState(false);
  const [accessibilityOk, setAccessibilityOk] = useState(false);
  const [launchAtLogin, setLaunchAtLogin] = useState(false);

  const refresh_permissions = useCallback(async () => {
    const [microphone, accessibility] = await Promise.allSettled([
      call("check_microphone"),
      call("check_accessibility"),
    ]);
    if (microphone.status === "fulfilled") setMicrophoneOk(microphone.value === true);
    if (accessibility.status === "fulfilled") setAccessibilityOk(accessibility.value === true);
  }, []);

  const refresh_launch_at_login = useCallback(async () => {
    try {
      setLaunchAtLogin((await call("get_launch_at_login")) === true);
    } catch {
      // Unknown for now; the poll asks again.
    }
  }, []);

  useEffect(() => {
    void refresh_permissions();
    void refresh_launch_at_login();
  }, [refresh_permissions, refresh_launch_at_login]);

  // Re-armed whenever one of the three answers changes; stops once all are true.
  useEffect(() => {
    if (microphoneOk && accessibilityOk && launchAtLogin) return;
    const id = window.setInterval(() => {
      if (!microphoneOk || !accessibilityOk) void refresh_permissions();
      if (!launchAtLogin) void refresh_launch_at_login();
    }, PERMISSION_POLL_MS);
    return () => window.clearInterval(id);
  }, [microphoneOk, accessibilityOk, launchAtLogin, refresh_permissions, refresh_launch_at_login]);

  useEffect(() => {
    if (!accessibilityOk) return;
    call("initialize_key_simulator").catch((error) => console.error("Failed to initialize auto-paste:", error));
  }, [accessibilityOk]);

  return {
    launch_at_login: launchAtLogin,
    microphone_ok: microphoneOk,
    accessibility_ok: accessibilityOk,
    on_enable_launch_at_login: () => void enable_launch_at_login(setLaunchAtLogin),
    on_disable_launch_at_login: () =>
      call("set_launch_at_login", { enabled: false })
        .then(() => setLaunchAtLogin(false))
        .catch((error) => console.error("Failed to set launch at login:", error)),
    on_enable_microphone: () => request_then_poll("request_microphone", "check_microphone", setMicrophoneOk),
    on_enable_accessibility: () =>
      request_then_poll("request_accessibility", "check_accessibility", setAccessibilityOk),
  };
}
