// Aligns the start language, guessed from the web view, with the stored interface language.
import { useEffect, type ReactNode } from "react";
import i18n from "../i18n";
import { call } from "../commands";

export default function LanguageSync({ children }: { children: ReactNode }) {
  useEffect(() => {
    call("get_ui_language")
      .then((language) => {
        if (typeof language === "string" && language !== "" && language !== i18n.language) {
          void i18n.changeLanguage(language);
        }
      })
      .catch(() => {});
  }, []);
  return <>{children}</>;
}
