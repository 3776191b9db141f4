import { useTranslation } from "react-i18next";
import logo from "../assets/logo.png";
import { format_us_date } from "../format/history";
import { CHANGELOG } from "./changelog";

export const APP_VERSION = "0.2.5";

// The earlier product's source page; the shell sends links that open a new browsing
// context to the system browser.
export const EARLIER_PRODUCT_URL = "https://github.com/vantrel/vantrel";

export default function AboutView({ on_done }: { on_done: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="view min-h-0 flex-1">
      <header className="mb-3 flex items-center justify-between">
        <h1 className="m-0 text-base font-semibold">{t("about.title")}</h1>
        <button type="button" className="text-sm font-medium" style={{ color: "var(--accent)" }} onClick={on_done}>
          {t("settings.done")}
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="flex flex-col items-center gap-1 py-4 text-center">
          <img src={logo} alt="" width={64} height={64} className="h-16 w-16 rounded-2xl" />
          <div className="mt-2 text-lg font-semibold">Quorvel</div>
          <div className="text-sm" style={{ color: "var(--text-secondary)" }}>
            {t("about.version")} {APP_VERSION}
          </div>
          <div className="text-sm" style={{ color: "var(--text-secondary)" }}>
            {t("about.based_on")}{" "}
            <a href={EARLIER_PRODUCT_URL} target="_blank" rel="noopener noreferrer" style={{ color: "var(--accent)" }}>
              Vantrel
            </a>
          </div>
          <div className="text-sm" style={{ color: "var(--text-secondary)" }}>
            {t("about.last_modified")}: {format_us_date(new Date())}
          </div>
        </div>
        <h2 className="mb-2 mt-2 text-sm font-semibold">{t("about.changelog")}</h2>
        <div className="flex flex-col gap-2">
          {CHANGELOG.map((release) => (
            <section key={release.title} className="card text-sm">
              <h3 className="m-0 mb-1 font-bold">{release.title}</h3>
              <ul className="m-0 list-disc pl-5" style={{ color: "var(--text-secondary)" }}>
                {release.items.map((item) => (
                  <li key={item}>{item}</li>
                ))}
              </ul>
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
