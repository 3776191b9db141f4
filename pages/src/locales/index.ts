import type { TranslationTable } from "./types";
import en from "./en";
import zhCN from "./zh-CN";
import zhTW from "./zh-TW";
import ja from "./ja";
import ko from "./ko";
import fr from "./fr";
import de from "./de";
import ru from "./ru";

export type { TranslationTable } from "./types";

// The interface languages in the order the settings view offers them.
export const UI_LANGUAGES = ["zh-CN", "zh-TW", "en", "ja", "ko", "fr", "de", "ru"] as const;

// The recognition languages in the order the settings view offers them; each names its
// option text "settings.asr_option.<code>".
export const RECOGNITION_LANGUAGES = [
  "auto",
  "zh-cn",
  "en-us",
  "zh-hk",
  "zh-cn-yue",
  "ja-jp",
  "ko-kr",
  "es-es",
  "pt-pt",
  "de-de",
  "fr-fr",
  "ru-ru",
  "ar-sa",
] as const;

export const FALLBACK_LANGUAGE = "en";

export const TABLES: Readonly<Record<(typeof UI_LANGUAGES)[number], TranslationTable>> = {
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  en,
  ja,
  ko,
  fr,
  de,
  ru,
};
