import { beforeEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { TABLES, UI_LANGUAGES } from "../locales";
import { ERROR_TEXTS, match_error_text, shown_error_text } from "./error_text";

const translate = (key: string, values: Record<string, string>) => i18n.t(key, values);

// One native text of each kind, with the variable parts the native side fills in.
const NATIVE_TEXTS: Array<[text: string, key: string, values: Record<string, string>]> = [
  [
    "On-device recognition knows English only: choose English or store an access token",
    "overlay.error.device_english_only",
    {},
  ],
  [
    "On-device recognition needs the package pocketsphinx-en-us",
    "overlay.error.device_package_missing",
    { package: "pocketsphinx-en-us" },
  ],
  ["On-device recognition could not load its model", "overlay.error.device_model_failed", {}],
  ["On-device recognition failed", "overlay.error.device_failed", {}],
  ["Streaming transcription timed out (60s)", "overlay.error.timed_out", { n: "60" }],
  ["Streaming session result missing", "overlay.error.result_missing", {}],
  ["Failed to connect to ASR WebSocket (streaming)", "overlay.error.asr_connect_failed", {}],
  ["Failed to connect to Polish WebSocket", "overlay.error.polish_connect_failed", {}],
  ["Failed to send StartTranscription (streaming)", "overlay.error.start_send_failed", {}],
  ["Failed to send session.create", "overlay.error.polish_start_send_failed", {}],
  ["ASR error on start: quota exceeded", "overlay.error.asr_start_error", { detail: "quota exceeded" }],
  ["ASR returned empty result (sent 17 chunks)", "overlay.error.asr_empty_result", { n: "17" }],
  [
    "Polish streaming service returned no result (sent 230 audio chunks)",
    "overlay.error.polish_no_result",
    { n: "230" },
  ],
  [
    "Cannot read the access token: the keyring is locked",
    "overlay.error.token_unreadable",
    { detail: "the keyring is locked" },
  ],
  ["No access token: sign in first", "overlay.error.no_token", {}],
];

beforeEach(async () => {
  await i18n.changeLanguage("en");
});

describe("the table of native error texts", () => {
  it("has one case here for each of its templates", () => {
    expect(NATIVE_TEXTS.map(([, key]) => key)).toEqual(ERROR_TEXTS.map(([, key]) => key));
  });

  it("holds each template in the English table, its parts as placeholders", () => {
    for (const [template, key] of ERROR_TEXTS) {
      expect([key, TABLES.en[key]]).toEqual([key, template.replace(/\{(\w+)\}/g, "{{$1}}")]);
    }
  });
});

describe("match_error_text", () => {
  it.each(NATIVE_TEXTS)("%j is %s", (text, key, values) => {
    expect(match_error_text(text)).toEqual({ key, values });
  });

  it.each(NATIVE_TEXTS)("%j shows in English as it came", (text) => {
    expect(shown_error_text(text, translate)).toBe(text);
  });

  it.each(UI_LANGUAGES.filter((code) => code !== "en"))("%s translates every text, with its parts", async (code) => {
    await i18n.changeLanguage(code);
    for (const [text, key, values] of NATIVE_TEXTS) {
      const shown = shown_error_text(text, translate);
      expect([key, shown]).toEqual([key, TABLES[code][key].replace(/\{\{(\w+)\}\}/g, (_, name) => values[name])]);
      expect([key, shown === text]).toEqual([key, false]);
    }
  });

  it.each([
    ["braces and a nesting call", "bad {{n}} and $t(overlay.error.no_token)"],
    ["markup", "<b>Tom & Jerry</b>"],
    ["a line break and a colon", "first line\nsecond: line"],
  ])("keeps a variable part with %s as it stands", async (_name, detail) => {
    await i18n.changeLanguage("de");
    expect(shown_error_text(`ASR error on start: ${detail}`, translate)).toBe(
      `Fehler der Spracherkennung beim Start: ${detail}`,
    );
    expect(shown_error_text(`Cannot read the access token: ${detail}`, translate)).toBe(
      `Zugriffstoken kann nicht gelesen werden: ${detail}`,
    );
  });

  it.each([
    ["a text of a library", "WebSocket read error: end of stream"],
    ["a known text with more after it", "Failed to connect to ASR WebSocket (streaming): refused"],
    ["a known text with more before it", "Error: No access token: sign in first"],
    ["a known text in other case", "on-device recognition failed"],
    ["a variable part left empty", "ASR error on start: "],
    ["a known text with its cause", "Failed to connect to Polish WebSocket: refused"],
    ["an empty text", ""],
  ])("shows %s as it stands", async (_name, text) => {
    await i18n.changeLanguage("fr");
    expect(match_error_text(text)).toBeNull();
    expect(shown_error_text(text, translate)).toBe(text);
  });
});
