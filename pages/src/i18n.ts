// Interface translations. The full tables come with the pages; English is the fallback
// for every missing key and language.
import i18n from "i18next";
import { initReactI18next } from "react-i18next";

export const resources = {
  en: { translation: { app: { title: "Quorvel" } } },
  "zh-CN": { translation: { app: { title: "Quorvel" } } },
} as const;

void i18n.use(initReactI18next).init({
  resources,
  lng: "en",
  fallbackLng: "en",
  interpolation: { escapeValue: false },
});

export default i18n;
