// Captures a key combination as a shortcut text. While it captures, the native global
// shortcuts and the push-to-talk key are paused, so pressing the combination being
// recorded neither starts a dictation nor opens the web page.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { call } from "../commands";
import { format_shortcut_label } from "../format/labels";
import { capture_step, is_super_key_code } from "../format/shortcut";

export type ShortcutInputHandle = {
  // Focuses the box and starts capturing, as a click on it does.
  start: () => void;
};

type ShortcutInputProps = {
  shortcut: string;
  ptt_key?: string;
  on_capture: (shortcut: string) => void;
  label?: string;
};

// The global shortcuts as this control holds them: paused from the start of a capture
// until the capture ends or the control goes away. A ref, because the blur and unmount
// paths must see the value of the moment, not of the last render.
function useShortcutPause() {
  const paused = useRef(false);

  const resume = useCallback(() => {
    if (!paused.current) return;
    paused.current = false;
    call("resume_shortcut").catch(() => {});
  }, []);

  // True once the shortcuts are paused; false when the pause was refused (the mark stays
  // until focus is lost, which sends the resume) or focus went away while it was on its
  // way (the resume has already been sent).
  const pause = useCallback(async () => {
    if (paused.current) return true;
    paused.current = true;
    try {
      await call("pause_shortcut");
    } catch {
      return false;
    }
    return paused.current;
  }, []);

  useEffect(() => resume, [resume]);
  return { pause, resume };
}

// The capture's state and the box's key and focus handlers.
function useShortcutCapture(on_capture: (shortcut: string) => void) {
  const { t } = useTranslation();
  const [capturing, setCapturing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const capturingRef = useRef(false);
  // WebKitGTK sets no modifier flag for the Super (Windows) key, not even on the keys
  // pressed while it is held, so the box follows that key's own presses and releases.
  const superHeld = useRef(false);
  const { pause, resume } = useShortcutPause();

  const setCapturingBoth = (value: boolean) => {
    capturingRef.current = value;
    setCapturing(value);
  };

  const start = async () => {
    if (capturingRef.current || !(await pause())) return;
    setCapturingBoth(true);
    setError(null);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (is_super_key_code(event.code)) superHeld.current = true;
    if (!capturingRef.current) return;
    event.preventDefault();
    event.stopPropagation();
    const step = capture_step({
      key: event.key,
      code: event.code,
      ctrlKey: event.ctrlKey,
      metaKey: event.metaKey || superHeld.current,
      altKey: event.altKey,
      shiftKey: event.shiftKey,
    });
    if (step.kind === "ignore") return;
    if (step.kind === "needs_modifier") {
      setError(t("shortcut.error_no_modifier"));
      return;
    }
    setError(null);
    setCapturingBoth(false);
    on_capture(step.text);
    resume();
  };

  const onKeyUp = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (is_super_key_code(event.code)) superHeld.current = false;
  };

  const onBlur = () => {
    superHeld.current = false;
    setCapturingBoth(false);
    resume();
  };

  return { capturing, error, start, handlers: { onKeyDown, onKeyUp, onBlur } };
}

const ShortcutInput = forwardRef<ShortcutInputHandle, ShortcutInputProps>(function ShortcutInput(
  { shortcut, ptt_key, on_capture, label },
  ref,
) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const { capturing, error, start, handlers } = useShortcutCapture(on_capture);

  useImperativeHandle(ref, () => ({
    start: () => {
      box.current?.focus();
      void start();
    },
  }));

  const borderColor = capturing ? "var(--accent)" : error ? "var(--error)" : "var(--border)";

  return (
    <div>
      <div
        ref={box}
        tabIndex={0}
        role="button"
        aria-label={label}
        data-capturing={capturing}
        onClick={() => void start()}
        {...handlers}
        className="w-full cursor-pointer rounded-lg px-3 py-2 text-center text-sm outline-none"
        style={{ background: "var(--card)", border: `1px solid ${borderColor}` }}
      >
        {capturing ? (
          <span style={{ color: "var(--accent)" }}>{t("shortcut.recording_hint")}</span>
        ) : (
          <span>{format_shortcut_label(shortcut, ptt_key)}</span>
        )}
      </div>
      {error && (
        <div className="mt-1 text-xs" style={{ color: "var(--error)" }}>
          {error}
        </div>
      )}
    </div>
  );
});

export default ShortcutInput;
