// The overlay's level meter and sizing rules, kept free of React and the DOM so they can
// be checked on their own.

export const BAR_WIDTH = 2;
export const BAR_GAP = 1;
export const CANVAS_WIDTH = 56;
export const CANVAS_HEIGHT = 32;
export const BAR_COUNT = Math.floor(CANVAS_WIDTH / (BAR_WIDTH + BAR_GAP)); // 18
export const FRAMES_PER_BAR = 3;
export const LEVEL_GAIN = 8;
export const WINDOW_WIDTH = 320;
export const MIN_HEIGHT = 48;
export const MAX_HEIGHT = 120;
// Vertical padding of the panel (8 px top and bottom) around the text area's content.
const PANEL_PADDING = 16;
const MID_Y = CANVAS_HEIGHT / 2;
const MAX_HALF_HEIGHT = 14;
const MIN_HALF_HEIGHT = 1.5;

// The `audio-level` payload as a level; anything but a number counts as silence.
export function levelOf(payload: unknown): number {
  return typeof payload === "number" && !Number.isNaN(payload) ? payload : 0;
}

export function barValue(level: number): number {
  return Math.min(1, level * LEVEL_GAIN);
}

export type MeterState = { bars: number[]; frame: number };

export function initialMeter(): MeterState {
  return { bars: new Array<number>(BAR_COUNT).fill(0), frame: 0 };
}

// One animation frame: every third frame the newest value enters on the right and the
// oldest leaves on the left.
export function stepMeter(state: MeterState, level: number): MeterState {
  const frame = state.frame + 1;
  if (frame < FRAMES_PER_BAR) {
    return { bars: state.bars, frame };
  }
  const bars = [...state.bars, barValue(level)];
  while (bars.length > BAR_COUNT) bars.shift();
  return { bars, frame: 0 };
}

export type Bar = { x: number; y: number; width: number; height: number; alpha: number };

export function barGeometry(index: number, value: number): Bar {
  const half = Math.max(MIN_HALF_HEIGHT, value * MAX_HALF_HEIGHT);
  return {
    x: index * (BAR_WIDTH + BAR_GAP),
    y: MID_Y - half,
    width: BAR_WIDTH,
    height: 2 * half,
    alpha: 0.35 + 0.6 * value,
  };
}

export function barColor(alpha: number, dark: boolean): string {
  return dark ? `rgba(255, 255, 255, ${alpha})` : `rgba(0, 0, 0, ${0.85 * alpha})`;
}

// The window height for the text area's full content height.
export function windowHeight(contentHeight: number): number {
  return Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, contentHeight + PANEL_PADDING));
}

// The logical place to store for an outer position in physical pixels.
export function logicalPlace(
  position: { x: number; y: number },
  scale: number,
): { x: number; y: number } {
  return { x: position.x / scale, y: position.y / scale };
}

// A rectangle with 1 px rounded corners (drawn by hand where the canvas lacks roundRect).
export function roundedBar(ctx: CanvasRenderingContext2D, bar: Bar): void {
  const r = Math.min(1, bar.width / 2, bar.height / 2);
  const { x, y, width: w, height: h } = bar;
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.lineTo(x + w - r, y);
  ctx.arcTo(x + w, y, x + w, y + r, r);
  ctx.lineTo(x + w, y + h - r);
  ctx.arcTo(x + w, y + h, x + w - r, y + h, r);
  ctx.lineTo(x + r, y + h);
  ctx.arcTo(x, y + h, x, y + h - r, r);
  ctx.lineTo(x, y + r);
  ctx.arcTo(x, y, x + r, y, r);
  ctx.closePath();
  ctx.fill();
}
