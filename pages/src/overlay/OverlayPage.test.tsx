// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import LanguageSync from "../components/LanguageSync";
import i18n from "../i18n";
import * as shell from "../testing/fake_shell";
import OverlayPage from "./OverlayPage";

vi.mock("../shell", () => import("../testing/fake_shell"));

const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

const TIMED_OUT = "Streaming transcription timed out (60s)";
const TIMED_OUT_DE = "Zeitüberschreitung der Live-Transkription (60 s)";

const alertText = () => screen.queryByRole("alert")?.textContent ?? null;
const dots = () => document.querySelectorAll(".overlay-dot").length;
const canvas = () => document.querySelector("canvas");
const sizes = () => shell.calls.filter((c) => c.cmd === "plugin:window|set_size").map((c) => c.args);

async function openOverlay(uiLanguage = "en") {
  shell.answer("get_ui_language", () => uiLanguage);
  render(
    <LanguageSync>
      <OverlayPage />
    </LanguageSync>,
  );
  await pass(100);
}

beforeEach(async () => {
  vi.useFakeTimers();
  shell.reset();
  // jsdom draws nothing: the meter stops before its first frame.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  await i18n.changeLanguage("en");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("a failed dictation in the overlay", () => {
  it.each<[string, string, string]>([
    ["English", "en", TIMED_OUT],
    ["German", "de", TIMED_OUT_DE],
    ["Japanese", "ja", "ストリーミング文字起こしがタイムアウトしました（60 秒）"],
  ])("shows the error in the stored interface language, %s, in place of the dots", async (_name, code, shown) => {
    await openOverlay(code);
    act(() => shell.emit("transcribing"));
    expect(dots()).toBe(5);
    act(() => shell.emit("transcription-error", TIMED_OUT));
    expect(alertText()).toBe(shown);
    expect(dots()).toBe(0);
  });

  it("shows a text it does not know as it came, in place of the meter and the live text", async () => {
    await openOverlay("de");
    act(() => shell.emit("asr-interim", "hello wor"));
    expect(canvas()).not.toBeNull();
    act(() => shell.emit("transcription-error", "WebSocket read error: end of stream"));
    expect(alertText()).toBe("WebSocket read error: end of stream");
    expect(canvas()).toBeNull();
    expect(document.body.textContent).not.toContain("hello wor");
    expect(document.body.textContent).not.toContain("正在聆听...");
  });

  it("keeps the error through every later event of the dictation", async () => {
    await openOverlay("de");
    act(() => shell.emit("transcription-error", TIMED_OUT));
    act(() => {
      shell.emit("transcribing");
      shell.emit("audio-level", 0.5);
      shell.emit("asr-interim", "late text");
      shell.emit("asr-final", "late text.");
    });
    await pass(1000);
    expect(alertText()).toBe(TIMED_OUT_DE);
    expect(dots()).toBe(0);
    expect(canvas()).toBeNull();
    expect(document.body.textContent).not.toContain("late text");
  });

  it("follows a change of the interface language while it shows", async () => {
    await openOverlay("en");
    act(() => shell.emit("transcription-error", TIMED_OUT));
    expect(alertText()).toBe(TIMED_OUT);
    await act(async () => shell.emit("ui-language-changed", "de"));
    expect(alertText()).toBe(TIMED_OUT_DE);
  });

  it.each<[string, unknown]>([
    ["an empty text", ""],
    ["no text", null],
    ["a number", 42],
  ])("ignores an error event with %s", async (_name, payload) => {
    await openOverlay();
    act(() => shell.emit("transcribing"));
    act(() => shell.emit("transcription-error", payload));
    expect(alertText()).toBeNull();
    expect(dots()).toBe(5);
  });

  it("asks for the height of the error's text, as for the live text", async () => {
    // jsdom lays nothing out: the error's area says how high its text is.
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("overlay-error-area") ? 70 : 20;
    });
    await openOverlay();
    act(() => shell.emit("transcribing"));
    await pass(100);
    const before = sizes().length;
    act(() => shell.emit("transcription-error", "No access token: sign in first"));
    await pass(29);
    expect(sizes()).toHaveLength(before);
    await pass(1);
    expect(sizes().slice(before)).toEqual([{ width: 320, height: 86 }]);
  });
});
