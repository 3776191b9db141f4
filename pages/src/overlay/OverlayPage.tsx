// The overlay window's page: a level meter and the live text while recording, five pulsing
// dots once the key is released, and the error when the dictation fails (the native side
// keeps the window open a moment for it). The user drags the window; its place is kept for
// the next recording's overlay.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { call } from "../commands";
import i18n from "../i18n";
import { useEvents } from "../hooks/use_events";
import { appWindow } from "../shell";
import { shown_error_text } from "./error_text";
import {
  CANVAS_HEIGHT,
  CANVAS_WIDTH,
  WINDOW_WIDTH,
  barColor,
  barGeometry,
  initialMeter,
  levelOf,
  logicalPlace,
  roundedBar,
  stepMeter,
  windowHeight,
} from "./meter";

type Mode = "recording" | "transcribing";

const PLACEHOLDER = "正在聆听...";
const FINAL_CLEAR_MS = 150;
const RESIZE_DELAY_MS = 30;
const SAVE_DELAY_MS = 300;
const DOT_DELAYS_S = [0, 0.12, 0.24, 0.36, 0.48];

function prefersDark(): boolean {
  return window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
}

function LevelMeter({ level }: { level: React.MutableRefObject<number> }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = CANVAS_WIDTH * ratio;
    canvas.height = CANVAS_HEIGHT * ratio;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);

    let meter = initialMeter();
    let frame = 0;
    const draw = () => {
      meter = stepMeter(meter, level.current);
      ctx.clearRect(0, 0, CANVAS_WIDTH, CANVAS_HEIGHT);
      const dark = prefersDark();
      meter.bars.forEach((value, i) => {
        const bar = barGeometry(i, value);
        ctx.fillStyle = barColor(bar.alpha, dark);
        roundedBar(ctx, bar);
      });
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [level]);

  return <canvas ref={canvasRef} className="overlay-canvas" />;
}

// Saves the window's place 300 ms after its last move, for the next recording's overlay.
function useSavedPlace(): void {
  useEffect(() => {
    let saveTimer: number | undefined;
    const pending = appWindow.onMoved(() => {
      window.clearTimeout(saveTimer);
      saveTimer = window.setTimeout(() => {
        Promise.all([appWindow.outerPosition(), appWindow.scaleFactor()])
          .then(([position, scale]) => call("save_overlay_position", logicalPlace(position, scale)))
          .catch(() => {});
      }, SAVE_DELAY_MS);
    });
    return () => {
      pending.then((unlisten) => unlisten()).catch(() => {});
      window.clearTimeout(saveTimer);
    };
  }, []);
}

// What the panel shows: the error outlasts every later event of the dictation.
type View = Mode | "error";

// The window follows the height of the text area's text (the live text or the error); its
// top-left corner stays in place. The dots keep the height the window had.
function useHeightOfText(textArea: React.RefObject<HTMLDivElement>, view: View, text: string): void {
  const resizeTimer = useRef<number | undefined>(undefined);
  useEffect(() => {
    if (view === "transcribing") return;
    window.clearTimeout(resizeTimer.current);
    resizeTimer.current = window.setTimeout(() => {
      const area = textArea.current;
      if (!area) return;
      appWindow.setSize(WINDOW_WIDTH, windowHeight(area.scrollHeight)).catch(() => {});
      area.scrollTop = area.scrollHeight;
    }, RESIZE_DELAY_MS);
  }, [textArea, view, text]);
  useEffect(() => () => window.clearTimeout(resizeTimer.current), []);
}

export default function OverlayPage() {
  const [mode, setMode] = useState<Mode>("recording");
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const { t } = useTranslation();
  const level = useRef(0);
  const textArea = useRef<HTMLDivElement>(null);

  useEvents({
    "audio-level": (payload) => {
      level.current = levelOf(payload);
    },
    transcribing: () => {
      setMode("transcribing");
      setText("");
    },
    "asr-interim": (payload) => setText(typeof payload === "string" ? payload : ""),
    // Never cancelled: an interim text within 150 ms of a sentence is cleared with it.
    "asr-final": () => window.setTimeout(() => setText(""), FINAL_CLEAR_MS),
    "transcription-error": (payload) => {
      if (typeof payload === "string" && payload !== "") setError(payload);
    },
    "ui-language-changed": (payload) => {
      if (typeof payload === "string" && payload !== "") void i18n.changeLanguage(payload);
    },
  });
  // Translated on every render, so the stored interface language, when it answers after
  // the error came, still applies.
  const shownError = error === null ? null : shown_error_text(error, (key, values) => t(key, values));
  const view: View = shownError !== null ? "error" : mode;
  useSavedPlace();
  useHeightOfText(textArea, view, shownError ?? text);

  const startDrag = (event: React.MouseEvent) => {
    if (event.button === 0) appWindow.startDragging().catch(() => {});
  };

  return (
    <div className="overlay-panel" onMouseDown={startDrag} data-mode={view}>
      {view === "error" ? (
        <>
          <span className="overlay-error-mark" aria-hidden="true">
            !
          </span>
          <div ref={textArea} className="overlay-text-area overlay-error-area">
            <span className="overlay-error-text" role="alert">
              {shownError}
            </span>
          </div>
        </>
      ) : view === "recording" ? (
        <>
          <LevelMeter level={level} />
          <div ref={textArea} className="overlay-text-area">
            {text ? (
              <span className="overlay-live-text">
                {text}
                <span className="overlay-cursor" />
              </span>
            ) : (
              <span className="overlay-placeholder">{PLACEHOLDER}</span>
            )}
          </div>
        </>
      ) : (
        <div className="overlay-dots">
          {DOT_DELAYS_S.map((delay) => (
            <span key={delay} className="overlay-dot" style={{ animationDelay: `${delay}s` }} />
          ))}
        </div>
      )}
    </div>
  );
}
