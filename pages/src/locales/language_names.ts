// The options of the interface-language select: each language named in its own script, the
// same in every table (the traditional Chinese table writes the two Chinese names its way).
export const LANGUAGE_NAMES = {
  "ui_lang.zh-CN": "简体中文",
  "ui_lang.zh-TW": "繁体中文",
  "ui_lang.en": "English",
  "ui_lang.ja": "日本語",
  "ui_lang.ko": "한국어",
  "ui_lang.fr": "Français",
  "ui_lang.de": "Deutsch",
  "ui_lang.ru": "Русский",
} as const;
