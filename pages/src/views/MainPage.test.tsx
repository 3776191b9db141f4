// @vitest-environment jsdom
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as shell from "../testing/fake_shell";
import { pass, STORED, use_main_page_fixture } from "../testing/main_page_fixture";
import type { HistoryEntry } from "../history";
import type { AppSettings } from "../settings";
import MainPage from "./MainPage";

vi.mock("../shell", () => import("../testing/fake_shell"));

use_main_page_fixture();

let rows: HistoryEntry[];
let stored: AppSettings;

const row = (id: number, text: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  text,
  model: "official-asr",
  timestamp: Date.now() / 1000,
  duration_ms: null,
  audio_path: null,
  ...extra,
});

async function mount() {
  const view = render(<MainPage />);
  await pass();
  return view;
}

const rowTexts = () => screen.queryAllByTestId("history-row").map((r) => r.firstElementChild!.textContent);

beforeEach(() => {
  vi.setSystemTime(new Date(2026, 11, 14, 12, 0, 0));
  rows = [row(2, "second"), row(1, "first")];
  stored = { ...STORED };
  shell.answer("get_history", () => rows);
  shell.answer("get_settings", () => stored);
  shell.answer("save_settings", (args) => {
    stored = { ...args.settings };
    return null;
  });
});

describe("the history view", () => {
  it("shows a loading screen until the settings have answered, then the newest rows", async () => {
    let answerSettings: (s: AppSettings) => void = () => {};
    shell.answer("get_settings", () => new Promise((resolve) => (answerSettings = resolve)));
    await mount();
    expect(screen.getByText("Loading...")).toBeTruthy();
    // Before the settings exist, a recognition-language change has no copy to go to.
    act(() => shell.emit("language-changed", "ja-jp"));
    answerSettings(stored);
    await pass();
    expect(rowTexts()).toEqual(["second", "first"]);
    fireEvent.click(screen.getByRole("button", { name: "settings" }));
    expect((screen.getByRole("combobox", { name: "language" }) as HTMLSelectElement).value).toBe("auto");
  });

  it("reloads the list on history-updated and stops listening when it goes away", async () => {
    const view = await mount();
    rows = [row(3, "third"), ...rows];
    act(() => shell.emit("history-updated"));
    await pass();
    expect(rowTexts()).toEqual(["third", "second", "first"]);
    expect(shell.calls_of("get_history")).toHaveLength(2);

    shell.answer("get_history", () => Promise.reject("database is locked"));
    act(() => shell.emit("history-updated"));
    await pass();
    expect(rowTexts()).toEqual(["third", "second", "first"]);

    view.unmount();
    await pass();
    for (const name of ["history-updated", "transcription-error", "tray-menu", "update-downloaded"]) {
      expect(shell.listener_count(name)).toBe(0);
    }
  });

  it("shows only the newest 100 of 250 rows, and the clear button empties the list", async () => {
    rows = Array.from({ length: 250 }, (_, i) => row(250 - i, `row ${250 - i}`));
    shell.answer("clear_history", () => null);
    await mount();
    expect(rowTexts()).toHaveLength(100);
    expect(rowTexts()[0]).toBe("row 250");
    expect(rowTexts()[99]).toBe("row 151");
    fireEvent.click(screen.getByRole("button", { name: "Clear" }));
    await pass();
    expect(shell.calls_of("clear_history")).toHaveLength(1);
    expect(rowTexts()).toEqual([]);
    expect(screen.getByText("No transcription history")).toBeTruthy();
    expect(screen.getByText("Hold Right Ctrl to start recording, release to stop")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
  });

  it("shows the red box for 5 s after each transcription-error, older timers not cancelled", async () => {
    await mount();
    act(() => shell.emit("transcription-error", "No access token"));
    expect(screen.getByRole("alert").textContent).toBe("No access token");
    await pass(4999);
    expect(screen.getByRole("alert").textContent).toBe("No access token");
    await pass(1);
    expect(screen.queryByRole("alert")).toBeNull();

    act(() => shell.emit("transcription-error", "first"));
    await pass(3000);
    act(() => shell.emit("transcription-error", "second"));
    expect(screen.getByRole("alert").textContent).toBe("second");
    await pass(1999);
    expect(screen.getByRole("alert").textContent).toBe("second");
    await pass(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("draws error rows, long rows and the row buttons", async () => {
    const long = "a".repeat(101);
    rows = [
      row(4, "[Error: timeout]"),
      row(3, long, { duration_ms: 75_000, audio_path: "3.wav" }),
      row(2, "kept", { duration_ms: 0 }),
      row(1, "old", { timestamp: new Date(2026, 11, 13, 23, 59).getTime() / 1000 }),
    ];
    await mount();
    const [error, longRow, kept, old] = screen.getAllByTestId("history-row");
    expect(error.firstElementChild!.textContent).toBe("Error: timeout");
    expect(within(error).queryByTitle("Copy")).toBeNull();
    expect(within(error).queryByTitle("Retry")).toBeNull();
    expect(longRow.firstElementChild!.textContent).toBe("a".repeat(100) + "...");
    expect(within(longRow).getByText("1m15s")).toBeTruthy();
    expect(within(longRow).getByTitle("Retry")).toBeTruthy();
    expect(within(kept).queryByText("0s")).toBeNull();
    expect(within(kept).queryByTitle("Retry")).toBeNull();
    expect(old.textContent).toMatch(/Dec 13/);
    expect(kept.textContent).not.toMatch(/Dec/);

    fireEvent.click(longRow.firstElementChild!);
    expect(longRow.firstElementChild!.textContent).toBe(long);
    fireEvent.click(longRow.firstElementChild!);
    expect(longRow.firstElementChild!.textContent).toBe("a".repeat(100) + "...");
  });
});

describe("retrying a row", () => {
  // A retry_transcription whose answer the test gives later, one per call.
  function held_retries() {
    const pending: Array<{ resolve: (text: string) => void; reject: (why: string) => void }> = [];
    shell.answer("retry_transcription", () => new Promise((resolve, reject) => pending.push({ resolve, reject })));
    return pending;
  }
  const retry_button = (r: HTMLElement) => within(r).queryByRole("button", { name: "Retry" });

  beforeEach(() => {
    rows = [row(2, "second", { audio_path: "2.wav" }), row(1, "first", { audio_path: "1.wav" })];
  });

  it("ignores further clicks on the row while it retries: its spinner is no button", async () => {
    const pending = held_retries();
    await mount();
    const [second] = screen.getAllByTestId("history-row");
    const button = retry_button(second)!;
    // A second click that comes before the page has drawn the spinner is ignored too.
    fireEvent.click(button);
    fireEvent.click(button);
    await pass();
    expect(shell.calls_of("retry_transcription")).toEqual([{ id: 2 }]);
    expect(retry_button(second)).toBeNull();
    const spinner = within(second).getByTitle("Retry");
    expect(spinner.querySelector("svg.spin")).toBeTruthy();
    fireEvent.click(spinner);
    fireEvent.keyDown(spinner, { key: " " });
    await pass();
    expect(shell.calls_of("retry_transcription")).toHaveLength(1);

    rows = [row(2, "second, again", { audio_path: "2.wav" }), rows[1]];
    pending[0].resolve("second, again");
    await pass();
    expect(rowTexts()).toEqual(["second, again", "first"]);
    expect(retry_button(screen.getAllByTestId("history-row")[0])).toBeTruthy();
    // Once it has ended, the row can be retried again.
    fireEvent.click(retry_button(screen.getAllByTestId("history-row")[0])!);
    await pass();
    expect(shell.calls_of("retry_transcription")).toEqual([{ id: 2 }, { id: 2 }]);
  });

  it("keeps each row's mark while another row retries", async () => {
    const pending = held_retries();
    await mount();
    const [second, first] = screen.getAllByTestId("history-row");
    fireEvent.click(retry_button(second)!);
    fireEvent.click(retry_button(first)!);
    await pass();
    expect(shell.calls_of("retry_transcription")).toEqual([{ id: 2 }, { id: 1 }]);
    pending[1].resolve("first");
    await pass();
    expect(retry_button(first)).toBeTruthy();
    expect(retry_button(second)).toBeNull();
    fireEvent.click(within(second).getByTitle("Retry"));
    await pass();
    expect(shell.calls_of("retry_transcription")).toHaveLength(2);
    pending[0].resolve("second");
    await pass();
    expect(retry_button(second)).toBeTruthy();
  });

  it("leaves the row as it was when the native side refuses an overlapping retry", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.answer("retry_transcription", () => Promise.reject("A retry of this entry is already running"));
    await mount();
    const reloads = shell.calls_of("get_history").length;
    const [second] = screen.getAllByTestId("history-row");
    fireEvent.click(retry_button(second)!);
    await pass();
    expect(errors).toHaveBeenCalledWith("Retry failed:", "A retry of this entry is already running");
    expect(shell.calls_of("get_history")).toHaveLength(reloads);
    expect(rowTexts()).toEqual(["second", "first"]);
    expect(retry_button(second)).toBeTruthy();
    errors.mockRestore();
  });
});

describe("views and events", () => {
  it("follows tray-menu to the three views and ignores other ids", async () => {
    await mount();
    const title = () => screen.getByRole("heading", { level: 1 }).textContent;
    expect(title()).toBe("Quorvel");
    for (const [id, shown] of [
      ["settings", "Settings"],
      ["quit", "Settings"],
      ["about", "About"],
      ["nonsense", "About"],
      ["history", "Quorvel"],
    ]) {
      act(() => shell.emit("tray-menu", id));
      expect([id, title()]).toEqual([id, shown]);
    }
  });

  it("switches the translation language on ui-language-changed and keeps the copy in step", async () => {
    await mount();
    act(() => shell.emit("ui-language-changed", "de"));
    await pass();
    expect(screen.getByRole("button", { name: "Löschen" })).toBeTruthy();
    act(() => shell.emit("language-changed", "fr-fr"));
    act(() => shell.emit("tray-menu", "settings"));
    expect((screen.getByRole("combobox", { name: "ui_language" }) as HTMLSelectElement).value).toBe("de");
    expect((screen.getByRole("combobox", { name: "language" }) as HTMLSelectElement).value).toBe("fr-fr");
  });

  it("falls back to its own settings when get_settings fails", async () => {
    shell.answer("get_settings", () => Promise.reject("broken"));
    await mount();
    act(() => shell.emit("tray-menu", "settings"));
    expect((screen.getByRole("combobox", { name: "ui_language" }) as HTMLSelectElement).value).toBe("en");
    expect(screen.getByRole("switch", { name: "direct_typing" }).getAttribute("aria-checked")).toBe("false");
  });
});

describe("the desktop's warning", () => {
  const warning = "Push-to-talk and typing reach only X11 applications on this desktop.";

  it.each([
    ["an X11-only desktop", () => true, true],
    ["a desktop the keys reach", () => false, false],
    ["an answer that is no true", () => "yes", false],
    ["a failed question", () => Promise.reject("broken"), false],
  ])("on %s shows the warning above every view: %s", async (_, answer, shown) => {
    shell.answer("is_x11_only_desktop", answer);
    await mount();
    for (const view of ["history", "settings", "about"]) {
      act(() => shell.emit("tray-menu", view));
      expect([view, screen.queryByRole("status")?.textContent ?? null]).toEqual([view, shown ? warning : null]);
    }
    // Asked once: the desktop does not change while the program runs.
    await pass(6000);
    expect(shell.calls_of("is_x11_only_desktop")).toHaveLength(1);
  });

  it("is in the interface language", async () => {
    shell.answer("is_x11_only_desktop", () => true);
    await mount();
    act(() => shell.emit("ui-language-changed", "de"));
    await pass();
    expect(screen.getByRole("status").textContent).toBe(
      "Push-to-Talk und Tippen erreichen auf diesem Desktop nur X11-Anwendungen.",
    );
  });
});

describe("background polling", () => {
  it("asks for start at login every 2 s while it is off and stops once everything is granted", async () => {
    let autostart = false;
    shell.answer("get_launch_at_login", () => autostart);
    await mount();
    expect(shell.calls_of("initialize_key_simulator")).toHaveLength(1);
    await pass(6000);
    expect(shell.calls_of("get_launch_at_login")).toHaveLength(4);
    // Granted permissions are not asked again.
    expect(shell.calls_of("check_microphone")).toHaveLength(1);
    autostart = true;
    await pass(2000);
    await pass(10_000);
    expect(shell.calls_of("get_launch_at_login")).toHaveLength(5);
  });

  it("checks the permissions again until they are granted, then sets up the key simulator", async () => {
    let accessibility = false;
    shell.answer("check_accessibility", () => accessibility);
    await mount();
    expect(shell.calls_of("initialize_key_simulator")).toHaveLength(0);
    await pass(2000);
    expect(shell.calls_of("check_accessibility")).toHaveLength(2);
    accessibility = true;
    await pass(2000);
    expect(shell.calls_of("initialize_key_simulator")).toHaveLength(1);
  });
});
