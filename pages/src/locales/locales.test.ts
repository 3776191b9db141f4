import { describe, expect, it } from "vitest";
import i18n, { detect_ui_language } from "../i18n";
import { RECOGNITION_LANGUAGES, TABLES, UI_LANGUAGES } from ".";

const en = TABLES.en;
const englishKeys = Object.keys(en).sort();

// The only keys a table leaves to English.
const LEFT_TO_ENGLISH: Record<string, string[]> = { ko: ["history.action.clear"], ru: ["history.action.clear"] };

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

describe("translation tables", () => {
  it.each(UI_LANGUAGES)("%s has every English key but the ones left to English, and no other", (code) => {
    const expected = englishKeys.filter((key) => !(LEFT_TO_ENGLISH[code] ?? []).includes(key));
    expect(Object.keys(TABLES[code]).sort()).toEqual(expected);
  });

  it.each(UI_LANGUAGES)("%s keeps the placeholders of every English text", (code) => {
    for (const [key, text] of Object.entries(TABLES[code])) {
      expect([key, placeholders(text)]).toEqual([key, placeholders(en[key])]);
    }
  });

  it.each(UI_LANGUAGES)("%s names every interface language in its own script", (code) => {
    const traditional = code === "zh-TW";
    expect(UI_LANGUAGES.map((lang) => TABLES[code][`ui_lang.${lang}`])).toEqual([
      traditional ? "簡體中文" : "简体中文",
      traditional ? "繁體中文" : "繁体中文",
      "English",
      "日本語",
      "한국어",
      "Français",
      "Deutsch",
      "Русский",
    ]);
  });

  it("has a text for every key the page asks for", () => {
    const used = new Set<string>();
    for (const code of RECOGNITION_LANGUAGES) used.add(`settings.asr_option.${code}`);
    for (const code of UI_LANGUAGES) used.add(`ui_lang.${code}`);
    const sources = Object.entries(
      import.meta.glob<string>("../**/*.tsx", { query: "?raw", import: "default", eager: true }),
    )
      .filter(([path]) => !path.endsWith(".test.tsx"))
      .map(([, source]) => source);
    for (const source of sources) {
      for (const m of source.matchAll(/\bt\("([^"]+)"/g)) used.add(m[1]);
    }
    expect(used.size).toBeGreaterThan(40);
    expect([...used].filter((key) => !(key in en))).toEqual([]);
  });
});

describe("lookup through the translation layer", () => {
  it.each([
    ["en", "Clear"],
    ["zh-CN", "清空"],
    ["zh-TW", "清空"],
    ["ja", "クリア"],
    ["ko", "Clear"],
    ["fr", "Effacer"],
    ["de", "Löschen"],
    ["ru", "Clear"],
  ])("the clear button in %s reads %j", async (code, text) => {
    await i18n.changeLanguage(code);
    expect(i18n.t("history.action.clear")).toBe(text);
  });

  it("shows every other key of Korean and Russian in that language", async () => {
    for (const code of ["ko", "ru"] as const) {
      await i18n.changeLanguage(code);
      expect(i18n.t("settings.title")).toBe(TABLES[code]["settings.title"]);
    }
  });

  it("inserts the supplied values as they are", async () => {
    await i18n.changeLanguage("en");
    expect(i18n.t("history.empty_hint", { shortcut: "Right Ctrl" })).toBe(
      "Hold Right Ctrl to start recording, release to stop",
    );
    expect(i18n.t("onboarding.hint.shortcut", { hotkey: "<Right & Alt>" })).toBe(
      "Hold <Right & Alt> to start recording, release to stop",
    );
    await i18n.changeLanguage("zh-CN");
    expect(i18n.t("history.empty_hint", { shortcut: "Ctrl Shift B" })).toBe("长按 Ctrl Shift B 开始录音，释放后停止");
  });

  it("falls back to English for a language without a table", async () => {
    await i18n.changeLanguage("pt-BR");
    expect(i18n.t("settings.done")).toBe("Done");
  });
});

describe("detect_ui_language", () => {
  it.each<[string | undefined, string]>([
    [undefined, "zh-CN"],
    ["", "zh-CN"],
    ["zh-TW", "zh-TW"],
    ["zh-HK", "zh-TW"],
    ["zh-mo", "zh-TW"],
    ["ZH-Hant-TW", "zh-CN"],
    ["zh-CN", "zh-CN"],
    ["zh", "zh-CN"],
    ["ja-JP", "ja"],
    ["ko", "ko"],
    ["fr-CA", "fr"],
    ["de-AT", "de"],
    ["ru-RU", "ru"],
    ["en-GB", "en"],
    ["pt-BR", "en"],
    ["es", "en"],
  ])("%j starts in %s", (language, code) => {
    expect(detect_ui_language(language)).toBe(code);
  });
});
