// @vitest-environment jsdom
import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import * as shell from "../testing/fake_shell";
import { pass, STORED as STORED_ON_DISK, use_main_page_fixture } from "../testing/main_page_fixture";
import { DEFAULT_WEB_URL, type AppSettings } from "../settings";
import MainPage from "./MainPage";

vi.mock("../shell", () => import("../testing/fake_shell"));

const STORED: AppSettings = { ...STORED_ON_DISK, web_url: "" };

use_main_page_fixture();

let file: shell.SettingsFile;
const saves = () => shell.calls_of("save_settings").map((args) => args.settings);

async function openSettings() {
  render(<MainPage />);
  await pass();
  act(() => shell.emit("tray-menu", "settings"));
}

const button = (name: string) => screen.getByRole("button", { name });

beforeEach(() => {
  file = shell.model_settings_file(STORED);
  shell.answer("get_history", () => [
    { id: 1, text: "kept", model: "official-asr", timestamp: 0, duration_ms: null, audio_path: null },
  ]);
  for (const cmd of ["pause_shortcut", "resume_shortcut"] as const) shell.answer(cmd, () => null);
});

describe("the settings view saves every change at once", () => {
  it("sends its copy as it is and leaves what other writers stored meanwhile to the native save", async () => {
    await openSettings();
    // The overlay page and the start-at-login commands write behind the page's back.
    file.write_behind({ overlay_rx: 0.25, overlay_ry: 0.75, launch_at_login: true });
    fireEvent.click(screen.getByRole("switch", { name: "sound_enabled" }));
    await pass();
    expect(saves()).toEqual([{ ...STORED, sound_enabled: true }]);
    expect(shell.calls_of("get_settings")).toHaveLength(1);
    expect(file.read()).toEqual({ ...STORED, sound_enabled: true, overlay_rx: 0.25, overlay_ry: 0.75, launch_at_login: true });
  });

  it("sends one save per keystroke of the web address, in order", async () => {
    await openSettings();
    const url = "https://example.org/";
    const field = screen.getByRole("textbox", { name: "web_url" });
    expect(field.getAttribute("placeholder")).toBe(DEFAULT_WEB_URL);
    for (let i = 1; i <= url.length; i++) fireEvent.change(field, { target: { value: url.slice(0, i) } });
    expect(saves().map((s) => s.web_url)).toEqual(Array.from(url, (_, i) => url.slice(0, i + 1)));
    expect(url).toHaveLength(20);
    await pass();
    expect(file.read().web_url).toBe(url);
  });

  it("a save made just before a language change cannot put the old language back", async () => {
    await openSettings();
    fireEvent.click(screen.getByRole("switch", { name: "sound_enabled" }));
    fireEvent.change(screen.getByRole("combobox", { name: "ui_language" }), { target: { value: "ja" } });
    await pass(1000);
    expect(shell.calls.map((c) => c.cmd).filter((c) => c === "save_settings" || c === "set_ui_language")).toEqual([
      "save_settings",
      "set_ui_language",
    ]);
    expect(file.read()).toEqual({ ...STORED, sound_enabled: true, ui_language: "ja" });
  });

  it("resumes the shortcuts when the view is left during a capture, and saves on Done", async () => {
    await openSettings();
    fireEvent.click(screen.getByRole("button", { name: "web_shortcut" }));
    await pass();
    fireEvent.click(button("Done"));
    await pass();
    expect(shell.calls_of("resume_shortcut")).toHaveLength(1);
    expect(saves()).toEqual([STORED]);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Quorvel");
  });
});

describe("the server region", () => {
  const regionSelect = () => screen.getByRole<HTMLSelectElement>("combobox", { name: "server_region" });

  it("offers the two services and this computer, and saves the one chosen", async () => {
    await openSettings();
    const options = [...regionSelect().options].map((o) => [o.value, o.textContent]);
    expect(options).toEqual([
      ["default", "Official API (default)"],
      ["global", "Official API (global)"],
      ["device", "On this computer (English)"],
    ]);
    fireEvent.change(regionSelect(), { target: { value: "device" } });
    await pass();
    expect(saves()).toEqual([{ ...STORED, server_region: "device" }]);
    expect(file.read().server_region).toBe("device");
    expect(regionSelect().value).toBe("device");
  });

  it.each<[string, string | undefined, string]>([
    ["a value it does not know", "moon", "default"],
    ["no value", undefined, "default"],
    ["this computer", "device", "device"],
  ])("shows a stored file with %s as before, and keeps the value on other saves", async (_name, stored, shown) => {
    file = shell.model_settings_file({ ...STORED, server_region: stored });
    await openSettings();
    expect(regionSelect().value).toBe(shown);
    fireEvent.click(screen.getByRole("switch", { name: "sound_enabled" }));
    await pass();
    expect(saves()).toEqual([{ ...STORED, server_region: stored, sound_enabled: true }]);
  });
});

describe("clearing all data", () => {
  it("empties the history on success", async () => {
    shell.answer("clear_all_data", () => null);
    await openSettings();
    fireEvent.click(button("Clear Cache"));
    await pass();
    fireEvent.click(button("Done"));
    expect(screen.getByText("No transcription history")).toBeTruthy();
  });

  it("shows a refusal in the red box until it is replaced", async () => {
    shell.answer("clear_all_data", () => Promise.reject("database is locked"));
    await openSettings();
    fireEvent.click(button("Clear Cache"));
    await pass(10_000);
    fireEvent.click(button("Done"));
    expect(screen.getByRole("alert").textContent).toBe("database is locked");
    expect(screen.getAllByTestId("history-row")).toHaveLength(1);
  });
});

describe("start at login and the microphone", () => {
  it.each<[string, (round: number) => unknown, number]>([
    ["confirmed on the third round", (round) => round >= 3, 1500],
    ["never confirmed", () => false, 7500],
    ["refused by every check", () => Promise.reject("no answer"), 7500],
  ])("enabling start at login, %s, shows it on after %d ms", async (_name, confirm, shownAt) => {
    await openSettings();
    shell.answer("request_autostart", () => true);
    let round = 0;
    shell.answer("get_launch_at_login", () => confirm(++round));
    fireEvent.click(button("启用开机启动"));
    await pass(shownAt - 1);
    expect(screen.queryByText("关闭")).toBeNull();
    await pass(1);
    expect(screen.getByText("关闭")).toBeTruthy();
  });

  it("does nothing more when the system refuses start at login", async () => {
    await openSettings();
    shell.answer("request_autostart", () => Promise.reject("not allowed"));
    const asked = shell.calls_of("get_launch_at_login").length;
    fireEvent.click(button("启用开机启动"));
    await pass(1000);
    expect(screen.getByText("启用开机启动")).toBeTruthy();
    // The background poll is not due within that second; the enabling rounds would be.
    expect(shell.calls_of("get_launch_at_login").length - asked).toBe(0);
  });

  it("turns start at login off only when the system agrees", async () => {
    shell.answer("get_launch_at_login", () => true);
    await openSettings();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    shell.answer("set_launch_at_login", () => Promise.reject("busy"));
    fireEvent.click(button("关闭"));
    await pass();
    expect(errors).toHaveBeenCalledWith("Failed to set launch at login:", "busy");
    expect(screen.getByText("关闭")).toBeTruthy();
    errors.mockRestore();

    shell.answer("set_launch_at_login", () => null);
    shell.answer("get_launch_at_login", () => false);
    fireEvent.click(button("关闭"));
    await pass();
    expect(shell.calls_of("set_launch_at_login")).toEqual([{ enabled: false }, { enabled: false }]);
    expect(screen.getByText("启用开机启动")).toBeTruthy();
  });

  it("asks for the microphone, then checks once a second until it is granted", async () => {
    let granted = false;
    shell.answer("check_microphone", () => granted);
    shell.answer("request_microphone", () => true);
    await openSettings();
    const before = shell.calls_of("check_microphone").length;
    fireEvent.click(button("启用麦克风"));
    await pass();
    expect(shell.calls_of("request_microphone")).toHaveLength(1);
    expect(shell.calls_of("check_microphone").length - before).toBe(1);
    granted = true;
    await pass(1000);
    expect(screen.getAllByText("已启用").length).toBeGreaterThanOrEqual(2);
    expect(screen.queryByText("启用麦克风")).toBeNull();
  });
});
