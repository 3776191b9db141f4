// What the main page's tests share: a fake clock, a fresh fake shell that answers the
// commands the page asks at mount as a machine where the microphone and accessibility are
// granted, start at login is off and the keys reach every application, and English texts.
import { act, cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import i18n from "../i18n";
import type { AppSettings } from "../settings";
import * as shell from "./fake_shell";

export const STORED: AppSettings = {
  language: "auto",
  shortcut: "",
  sound_enabled: false,
  overlay_rx: null,
  overlay_ry: null,
  polish_mode: false,
  web_shortcut: "CmdOrCtrl+Shift+B",
  web_url: "https://example.org/",
  launch_at_login: false,
  direct_typing: true,
  server_region: "default",
  ui_language: "en",
  ptt_key: "RightCtrl",
};

// Lets answered calls, events and the timers due within `ms` run.
export const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

// Registers the set-up before each test of the file and the clean-up after it; the file's
// own beforeEach runs after this one and may answer other commands or answer these again.
export function use_main_page_fixture(): void {
  beforeEach(async () => {
    vi.useFakeTimers();
    shell.reset();
    for (const cmd of ["check_microphone", "check_accessibility"] as const) shell.answer(cmd, () => true);
    shell.answer("get_launch_at_login", () => false);
    shell.answer("initialize_key_simulator", () => null);
    shell.answer("is_x11_only_desktop", () => false);
    await i18n.changeLanguage("en");
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
}
