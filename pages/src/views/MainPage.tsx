// The main window's page: the history list, the settings form and the about view over one
// page state that lives as long as the page (the window is hidden, never closed). Each
// concern of that state is a hook of its own; this component switches the views.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import logo from "../assets/logo.png";
import { useDesktopWarning } from "../hooks/use_desktop_warning";
import { useErrorMessage } from "../hooks/use_error_message";
import { useEvents } from "../hooks/use_events";
import { useHistory } from "../hooks/use_history";
import { usePermissions } from "../hooks/use_permissions";
import { useSettings } from "../hooks/use_settings";
import { useUpdate } from "../hooks/use_update";
import HistoryView from "./HistoryView";
import SettingsView from "./SettingsView";
import AboutView from "./AboutView";

export type View = "history" | "settings" | "about";

const VIEWS: readonly unknown[] = ["history", "settings", "about"] satisfies View[];

const is_view = (payload: unknown): payload is View => VIEWS.includes(payload);

// The warning area: what this desktop keeps the program from doing, above every view.
function DesktopWarning() {
  const { t } = useTranslation();
  return (
    <div
      role="status"
      className="mx-3 mt-3 rounded-xl px-3 py-2 text-xs"
      style={{ color: "var(--text)", background: "var(--warning-bg)", border: "1px solid var(--warning-border)" }}
    >
      {t("app.warning.x11_only")}
    </div>
  );
}

function LoadingScreen() {
  const { t } = useTranslation();
  return (
    <div className="flex h-screen flex-col items-center justify-center gap-2" style={{ background: "var(--bg)" }}>
      <img src={logo} alt="" width={36} height={36} className="h-9 w-9 opacity-60" />
      <div className="text-xs" style={{ color: "var(--text-secondary)" }}>
        {t("app.loading")}
      </div>
    </div>
  );
}

export default function MainPage() {
  const [view, setView] = useState<View>("history");
  // In this order, so the page asks for the history, the settings, the permissions and
  // then the desktop's warning when it mounts.
  const errors = useErrorMessage();
  const history = useHistory(errors);
  const page = useSettings();
  const permissions = usePermissions();
  const update = useUpdate(errors);
  const x11_only = useDesktopWarning();

  useEvents({
    "tray-menu": (payload) => {
      if (is_view(payload)) setView(payload);
    },
  });

  const { settings } = page;
  if (!settings) return <LoadingScreen />;

  return (
    <div className="flex h-screen flex-col" style={{ background: "var(--bg)" }}>
      {x11_only && <DesktopWarning />}
      {view === "history" && (
        <HistoryView
          {...history.list}
          {...update}
          settings={settings}
          error_message={errors.message}
          on_settings={() => setView("settings")}
        />
      )}
      {view === "settings" && (
        <SettingsView
          {...permissions}
          settings={settings}
          on_change={page.on_change}
          on_ui_language={page.on_ui_language}
          on_clear_all_data={history.clear_all_data}
          on_done={() => {
            page.save_current_settings();
            setView("history");
          }}
          on_about={() => setView("about")}
        />
      )}
      {view === "about" && <AboutView on_done={() => setView("history")} />}
    </div>
  );
}
