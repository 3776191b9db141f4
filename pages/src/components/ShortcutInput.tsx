// Captures a key combination as a shortcut text. While it captures, the native global
// shortcuts and the push-to-talk key are paused, so pressing the combination being
// recorded neither starts a dictation nor opens the web page.
import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../shell";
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

const ShortcutInput = forwardRef<ShortcutInputHandle, ShortcutInputProps>(function ShortcutInput(
  { shortcut, ptt_key, on_capture, label },
  ref,
) {
  const { t } = useTranslation();
  const [capturing, setCapturing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  // true while this control holds the global shortcuts paused; a ref, because the blur
  // and unmount paths must see the value of the moment, not of the last render.
  const paused = useRef(false);
  const capturingRef = useRef(false);
  // WebKitGTK sets no modifier flag for the Super (Windows) key, not even on the keys
  // pressed while it is held, so the box follows that key's own presses and releases.
  const superHeld = useRef(false);

  const setCapturingBoth = (value: boolean) => {
    capturingRef.current = value;
    setCapturing(value);
  };

  const resume = () => {
    if (!paused.current) return;
    paused.current = false;
    invoke("resume_shortcut").catch(() => {});
  };

  const start = async () => {
    if (capturingRef.current) return;
    if (!paused.current) {
      paused.current = true;
      try {
        await invoke("pause_shortcut");
      } catch {
        // The mark stays until focus is lost, which sends the resume.
        return;
      }
      // Focus went away while the pause was on its way: the resume has already been sent.
      if (!paused.current) return;
    }
    setCapturingBoth(true);
    setError(null);
  };

  useImperativeHandle(ref, () => ({
    start: () => {
      box.current?.focus();
      void start();
    },
  }));

  useEffect(() => resume, []);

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
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
        onBlur={onBlur}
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
