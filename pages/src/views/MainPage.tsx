// The main window's page: the history list, the settings form and the about view over one
// page state that lives as long as the page (the window is hidden, never closed).
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import i18n from "../i18n";
import logo from "../assets/logo.png";
import { invoke, listen, writeText, type UnlistenFn } from "../shell";
import type { HistoryEntry } from "../history";
import { FALLBACK_SETTINGS, type AppSettings } from "../settings";
import { enable_launch_at_login, poll_until_granted } from "../permissions";
import HistoryView from "./HistoryView";
import SettingsView from "./SettingsView";
import AboutView from "./AboutView";

export type View = "history" | "settings" | "about";

const VIEWS: readonly string[] = ["history", "settings", "about"];

export const ERROR_SHOWN_MS = 5000;
export const RESTART_BUSY_MS = 3000;
export const COPIED_SHOWN_MS = 1500;
export const PERMISSION_POLL_MS = 2000;

// The updater announces the version as a plain string; an object carrying `version` is
// read as well.
export function update_version_of(payload: unknown): string | null {
  if (typeof payload === "string") return payload;
  if (payload && typeof payload === "object" && typeof (payload as { version?: unknown }).version === "string") {
    return (payload as { version: string }).version;
  }
  return null;
}

function error_text(error: unknown): string {
  return typeof error === "string" ? error : String(error);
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
  const [history, setHistory] = useState<HistoryEntry[]>([]);
  const [settings, setSettingsState] = useState<AppSettings | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [expandedId, setExpandedId] = useState<number | null>(null);
  const [copiedId, setCopiedId] = useState<number | null>(null);
  const [retryingId, setRetryingId] = useState<number | null>(null);
  const [microphoneOk, setMicrophoneOk] = useState(false);
  const [accessibilityOk, setAccessibilityOk] = useState(false);
  const [launchAtLogin, setLaunchAtLogin] = useState(false);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [updateVersion, setUpdateVersion] = useState<string | null>(null);
  const [restartBusy, setRestartBusy] = useState(false);

  // Event listeners and saves need the copy of the moment, not the one of their render.
  const settingsRef = useRef<AppSettings | null>(null);
  const setSettings = useCallback((next: AppSettings) => {
    settingsRef.current = next;
    setSettingsState(next);
  }, []);

  const timers = useRef(new Set<number>());
  const later = useCallback((ms: number, fn: () => void) => {
    const id = window.setTimeout(() => {
      timers.current.delete(id);
      fn();
    }, ms);
    timers.current.add(id);
  }, []);

  // A newer message does not cancel an older one's timer: the box empties 5 s after the
  // first of them, whatever it holds then.
  const show_error_for_a_while = useCallback(
    (text: string) => {
      setErrorMessage(text);
      later(ERROR_SHOWN_MS, () => setErrorMessage(null));
    },
    [later],
  );

  const reload_history = useCallback(async () => {
    try {
      const rows = await invoke<HistoryEntry[]>("get_history");
      if (Array.isArray(rows)) setHistory(rows);
    } catch {
      // The list stays as it was.
    }
  }, []);

  const load_page_settings = useCallback(async () => {
    let loadedSettings: AppSettings;
    try {
      loadedSettings = await invoke<AppSettings>("get_settings");
    } catch {
      loadedSettings = FALLBACK_SETTINGS;
    }
    setSettings(loadedSettings && typeof loadedSettings === "object" ? loadedSettings : FALLBACK_SETTINGS);
    setLoaded(true);
  }, [setSettings]);

  const refresh_permissions = useCallback(async () => {
    const [microphone, accessibility] = await Promise.allSettled([
      invoke<unknown>("check_microphone"),
      invoke<unknown>("check_accessibility"),
    ]);
    if (microphone.status === "fulfilled") setMicrophoneOk(microphone.value === true);
    if (accessibility.status === "fulfilled") setAccessibilityOk(accessibility.value === true);
  }, []);

  const refresh_launch_at_login = useCallback(async () => {
    try {
      setLaunchAtLogin((await invoke<unknown>("get_launch_at_login")) === true);
    } catch {
      // Unknown for now; the poll asks again.
    }
  }, []);

  const save_current_settings = useCallback((given?: AppSettings) => {
    const next = given ?? settingsRef.current;
    if (!next) return;
    // Straight out, with no read of the stored record first: every call then reaches the
    // native side in the order the user acted, so a save cannot land after a later
    // set_ui_language. The native save keeps the fields other writers own (the overlay
    // place, start at login), which the page's copy does not follow.
    invoke("save_settings", { settings: next }).catch(() => {});
  }, []);

  useEffect(() => {
    void reload_history();
    void load_page_settings();
    void refresh_permissions();
    void refresh_launch_at_login();

    const patchSettings = (patch: Partial<AppSettings>) => {
      if (settingsRef.current) setSettings({ ...settingsRef.current, ...patch });
    };
    const pending: Array<Promise<UnlistenFn>> = [
      listen("history-updated", () => void reload_history()),
      listen<unknown>("update-downloaded", (e) => {
        const version = update_version_of(e.payload);
        if (version !== null) setUpdateVersion(version);
      }),
      listen<unknown>("transcription-error", (e) => show_error_for_a_while(error_text(e.payload))),
      listen<unknown>("tray-menu", (e) => {
        if (typeof e.payload === "string" && VIEWS.includes(e.payload)) setView(e.payload as View);
      }),
      listen<unknown>("language-changed", (e) => {
        if (typeof e.payload === "string") patchSettings({ language: e.payload });
      }),
      listen<unknown>("ui-language-changed", (e) => {
        if (typeof e.payload !== "string") return;
        patchSettings({ ui_language: e.payload });
        void i18n.changeLanguage(e.payload);
      }),
    ];
    const pendingTimers = timers.current;
    return () => {
      for (const p of pending) p.then((unlisten) => unlisten()).catch(() => {});
      for (const id of pendingTimers) window.clearTimeout(id);
      pendingTimers.clear();
    };
  }, [reload_history, load_page_settings, refresh_permissions, refresh_launch_at_login, setSettings, show_error_for_a_while]);

  // Re-armed whenever one of the three answers changes; stops once all are true.
  useEffect(() => {
    if (microphoneOk && accessibilityOk && launchAtLogin) return;
    const id = window.setInterval(() => {
      if (!microphoneOk || !accessibilityOk) void refresh_permissions();
      if (!launchAtLogin) void refresh_launch_at_login();
    }, PERMISSION_POLL_MS);
    return () => window.clearInterval(id);
  }, [microphoneOk, accessibilityOk, launchAtLogin, refresh_permissions, refresh_launch_at_login]);

  useEffect(() => {
    if (!accessibilityOk) return;
    invoke("initialize_key_simulator").catch((error) => console.error("Failed to initialize auto-paste:", error));
  }, [accessibilityOk]);

  if (!loaded || !settings) return <LoadingScreen />;

  const on_copy = (entry: HistoryEntry) => {
    writeText(entry.text)
      .then(() => {
        setCopiedId(entry.id);
        later(COPIED_SHOWN_MS, () => setCopiedId((current) => (current === entry.id ? null : current)));
      })
      .catch(() => {});
  };

  const on_retry = async (entry: HistoryEntry) => {
    setRetryingId(entry.id);
    try {
      await invoke("retry_transcription", { id: entry.id });
      await reload_history();
    } catch (error) {
      console.error("Retry failed:", error);
    } finally {
      setRetryingId((current) => (current === entry.id ? null : current));
    }
  };

  const on_delete = (entry: HistoryEntry) => {
    invoke("delete_history_entry", { id: entry.id })
      .then(() => setHistory((rows) => rows.filter((row) => row.id !== entry.id)))
      .catch(() => {});
  };

  const on_clear = () => {
    invoke("clear_history")
      .then(() => setHistory([]))
      .catch(() => {});
  };

  const on_restart = () => {
    invoke("restart_to_update").catch((error) => {
      const text = error_text(error);
      if (text.includes("Recording")) {
        setRestartBusy(true);
        later(RESTART_BUSY_MS, () => setRestartBusy(false));
      } else {
        show_error_for_a_while(text);
      }
    });
  };

  const on_change = (patch: Partial<AppSettings>) => {
    if (!settingsRef.current) return;
    const next = { ...settingsRef.current, ...patch };
    setSettings(next);
    save_current_settings(next);
  };

  const on_ui_language = (code: string) => {
    if (settingsRef.current) setSettings({ ...settingsRef.current, ui_language: code });
    void i18n.changeLanguage(code);
    invoke("set_ui_language", { language: code }).catch(() => {});
  };

  const on_clear_all_data = () => {
    invoke("clear_all_data")
      .then(() => setHistory([]))
      .catch((error) => setErrorMessage(error_text(error)));
  };

  return (
    <div className="flex h-screen flex-col" style={{ background: "var(--bg)" }}>
      {view === "history" && (
        <HistoryView
          history={history}
          settings={settings}
          error_message={errorMessage}
          update_version={updateVersion}
          restart_busy={restartBusy}
          expanded_id={expandedId}
          copied_id={copiedId}
          retrying_id={retryingId}
          on_toggle_expanded={(id) => setExpandedId((current) => (current === id ? null : id))}
          on_copy={on_copy}
          on_retry={(entry) => void on_retry(entry)}
          on_delete={on_delete}
          on_clear={on_clear}
          on_restart={on_restart}
          on_settings={() => setView("settings")}
        />
      )}
      {view === "settings" && (
        <SettingsView
          settings={settings}
          on_change={on_change}
          on_ui_language={on_ui_language}
          launch_at_login={launchAtLogin}
          microphone_ok={microphoneOk}
          accessibility_ok={accessibilityOk}
          on_enable_launch_at_login={() => void enable_launch_at_login(setLaunchAtLogin)}
          on_disable_launch_at_login={() =>
            invoke("set_launch_at_login", { enabled: false })
              .then(() => setLaunchAtLogin(false))
              .catch((error) => console.error("Failed to set launch at login:", error))
          }
          on_enable_microphone={() =>
            void invoke("request_microphone")
              .catch(() => {})
              .then(() => poll_until_granted("check_microphone", setMicrophoneOk))
          }
          on_enable_accessibility={() =>
            void invoke("request_accessibility")
              .catch(() => {})
              .then(() => poll_until_granted("check_accessibility", setAccessibilityOk))
          }
          on_clear_all_data={on_clear_all_data}
          on_done={() => {
            save_current_settings(settingsRef.current ?? undefined);
            setView("history");
          }}
          on_about={() => setView("about")}
        />
      )}
      {view === "about" && <AboutView on_done={() => setView("history")} />}
    </div>
  );
}
