// The text of the history view's red box: a transcription error or a refused command.
import { useCallback, useState } from "react";
import { useEvents } from "./use_events";
import { useLater } from "./use_later";

export const ERROR_SHOWN_MS = 5000;

export type ErrorMessage = {
  message: string | null;
  // Shown until another text replaces it.
  show: (text: string) => void;
  // Shown for 5 s.
  show_for_a_while: (text: string) => void;
};

export function error_text(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}

export function useErrorMessage(): ErrorMessage {
  const [message, setMessage] = useState<string | null>(null);
  const later = useLater();

  // A newer message does not cancel an older one's timer: the box empties 5 s after the
  // first of them, whatever it holds then.
  const show_for_a_while = useCallback(
    (text: string) => {
      setMessage(text);
      later(ERROR_SHOWN_MS, () => setMessage(null));
    },
    [later],
  );

  useEvents({ "transcription-error": (payload) => show_for_a_while(error_text(payload)) });

  return { message, show: setMessage, show_for_a_while };
}
