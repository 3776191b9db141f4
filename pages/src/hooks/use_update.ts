// The downloaded update: its banner's version and the restart button.
import { useState } from "react";
import { call } from "../commands";
import { error_text, type ErrorMessage } from "./use_error_message";
import { useEvents } from "./use_events";
import { useLater } from "./use_later";

export const RESTART_BUSY_MS = 3000;

export type Update = {
  // Known once update-downloaded arrived; shows the banner.
  update_version: string | null;
  // The restart was refused as a recording runs: true for 3 s.
  restart_busy: boolean;
  on_restart: () => void;
};

// The updater announces the version as a plain string; an object carrying `version` is
// read as well.
export function update_version_of(payload: unknown): string | null {
  if (typeof payload === "string") return payload;
  if (payload && typeof payload === "object" && typeof (payload as { version?: unknown }).version === "string") {
    return (payload as { version: string }).version;
  }
  return null;
}

export function useUpdate(errors: Pick<ErrorMessage, "show_for_a_while">): Update {
  const [updateVersion, setUpdateVersion] = useState<string | null>(null);
  const [restartBusy, setRestartBusy] = useState(false);
  const later = useLater();

  useEvents({
    "update-downloaded": (payload) => {
      const version = update_version_of(payload);
      if (version !== null) setUpdateVersion(version);
    },
  });

  const on_restart = () => {
    call("restart_to_update").catch((error) => {
      const text = error_text(error);
      if (text.includes("Recording")) {
        setRestartBusy(true);
        later(RESTART_BUSY_MS, () => setRestartBusy(false));
      } else {
        errors.show_for_a_while(text);
      }
    });
  };

  return { update_version: updateVersion, restart_busy: restartBusy, on_restart };
}
