// Operations on the calling page's own window (the shell acts on the window whose page
// made the call). Positions and sizes read back are physical pixels; set_size takes
// logical pixels.
import { invoke } from "./core";
import { listen, type EventCallback, type UnlistenFn } from "./event";

export type PhysicalPosition = { x: number; y: number };

export const WINDOW_MOVED_EVENT = "quorvel://window-moved";

export function setSize(width: number, height: number): Promise<null> {
  return invoke<null>("plugin:window|set_size", { width, height });
}

export function startDragging(): Promise<null> {
  return invoke<null>("plugin:window|start_dragging");
}

export function outerPosition(): Promise<PhysicalPosition> {
  return invoke<PhysicalPosition>("plugin:window|outer_position");
}

export function scaleFactor(): Promise<number> {
  return invoke<number>("plugin:window|scale_factor");
}

// Called with the window's new outer position each time it moves.
export function onMoved(callback: EventCallback<PhysicalPosition>): Promise<UnlistenFn> {
  return listen<PhysicalPosition>(WINDOW_MOVED_EVENT, callback);
}
