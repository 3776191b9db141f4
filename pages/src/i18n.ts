// The translation layer of the pages: the eight tables, English for every key a table
// lacks, and the start language taken from the web view's own language. The overlay page
// uses it for its error texts only; its other texts are fixed.
import i18n from "i18next";
import { initReactI18next } from "react-i18next";
import { FALLBACK_LANGUAGE, TABLES } from "./locales";

export function detect_ui_language(webViewLanguage: string | undefined): string {
  const lang = (webViewLanguage || "zh-CN").toLowerCase();
  if (["zh-tw", "zh-hk", "zh-mo"].some((prefix) => lang.startsWith(prefix))) return "zh-TW";
  if (lang.startsWith("zh")) return "zh-CN";
  for (const code of ["ja", "ko", "fr", "de", "ru"]) {
    if (lang.startsWith(code)) return code;
  }
  return "en";
}

export const resources = Object.fromEntries(
  Object.entries(TABLES).map(([code, table]) => [code, { translation: table }]),
);

function webViewLanguage(): string | undefined {
  return typeof navigator === "undefined" ? undefined : navigator.language;
}

void i18n.use(initReactI18next).init({
  resources,
  lng: detect_ui_language(webViewLanguage()),
  fallbackLng: FALLBACK_LANGUAGE,
  // Keys are flat dotted names ("settings.asr_option.zh-cn"), not paths into nested objects.
  keySeparator: false,
  nsSeparator: false,
  // Inserted values are shortcut labels, shown as they are.
  interpolation: { escapeValue: false },
});

export default i18n;
