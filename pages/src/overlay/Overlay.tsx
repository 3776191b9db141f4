import { useEffect, useRef, useState } from "react";
import { invoke, listen, appWindow, type UnlistenFn } from "../shell";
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

// Listeners registered for the component's life; unlistening works even when the
// component goes away before a registration has resolved.
function useEvents(register: () => Array<Promise<UnlistenFn>>): void {
  useEffect(() => {
    const pending = register();
    return () => {
      for (const p of pending) p.then((unlisten) => unlisten()).catch(() => {});
    };
    // Registered once: the callbacks only use refs and state setters.
  }, []);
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

export default function Overlay() {
  const [mode, setMode] = useState<Mode>("recording");
  const [text, setText] = useState("");
  const level = useRef(0);
  const textArea = useRef<HTMLDivElement>(null);
  const resizeTimer = useRef<number | undefined>(undefined);
  const saveTimer = useRef<number | undefined>(undefined);

  useEvents(() => [
    listen<unknown>("audio-level", (e) => {
      level.current = levelOf(e.payload);
    }),
    listen<null>("transcribing", () => {
      setMode("transcribing");
      setText("");
    }),
    listen<string>("asr-interim", (e) => {
      setText(typeof e.payload === "string" ? e.payload : "");
    }),
    listen<string>("asr-final", () => {
      // Never cancelled: an interim text within 150 ms of a sentence is cleared with it.
      window.setTimeout(() => setText(""), FINAL_CLEAR_MS);
    }),
    appWindow.onMoved(() => {
      window.clearTimeout(saveTimer.current);
      saveTimer.current = window.setTimeout(() => {
        Promise.all([appWindow.outerPosition(), appWindow.scaleFactor()])
          .then(([position, scale]) => invoke("save_overlay_position", logicalPlace(position, scale)))
          .catch(() => {});
      }, SAVE_DELAY_MS);
    }),
  ]);

  // The window follows the live text's height; its top-left corner stays in place.
  useEffect(() => {
    if (mode !== "recording") return;
    window.clearTimeout(resizeTimer.current);
    resizeTimer.current = window.setTimeout(() => {
      const area = textArea.current;
      if (!area) return;
      appWindow.setSize(WINDOW_WIDTH, windowHeight(area.scrollHeight)).catch(() => {});
      area.scrollTop = area.scrollHeight;
    }, RESIZE_DELAY_MS);
  }, [mode, text]);

  useEffect(
    () => () => {
      window.clearTimeout(resizeTimer.current);
      window.clearTimeout(saveTimer.current);
    },
    [],
  );

  const startDrag = (event: React.MouseEvent) => {
    if (event.button === 0) appWindow.startDragging().catch(() => {});
  };

  return (
    <div className="overlay-panel" onMouseDown={startDrag} data-mode={mode}>
      {mode === "recording" ? (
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
