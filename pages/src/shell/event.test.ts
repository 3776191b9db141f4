import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Deliver = (name: string, payload: unknown) => void;

describe("events from native code", () => {
  let win: { __quorvel_event?: Deliver; __quorvel_early?: Array<[string, unknown]> };

  beforeEach(() => {
    vi.resetModules();
    win = {};
    vi.stubGlobal("window", win);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("calls every listener of the name with the payload, and only those", async () => {
    const { listen } = await import("./event");
    const a: unknown[] = [];
    const b: unknown[] = [];
    const other: unknown[] = [];
    await listen("tray-menu", (e) => a.push(e));
    await listen("tray-menu", (e) => b.push(e.payload));
    await listen("history-updated", (e) => other.push(e.payload));
    win.__quorvel_event!("tray-menu", "settings");
    win.__quorvel_event!("no-listener", 1);
    expect(a).toEqual([{ event: "tray-menu", payload: "settings" }]);
    expect(b).toEqual(["settings"]);
    expect(other).toEqual([]);
  });

  it("stops calling a listener once it is removed, also from inside a delivery", async () => {
    const { listen, unlisten } = await import("./event");
    const seen: string[] = [];
    const first = (e: { payload: unknown }) => {
      seen.push(`first:${e.payload}`);
      stopFirst();
    };
    const stopFirst = await listen("audio-level", first);
    const second = (e: { payload: unknown }) => seen.push(`second:${e.payload}`);
    await listen("audio-level", second);
    win.__quorvel_event!("audio-level", 1);
    win.__quorvel_event!("audio-level", 2);
    unlisten("audio-level", second);
    win.__quorvel_event!("audio-level", 3);
    expect(seen).toEqual(["first:1", "second:1", "second:2"]);
  });

  it("keeps delivering when one listener throws", async () => {
    const { listen } = await import("./event");
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    await listen("asr-final", () => {
      throw new Error("broken listener");
    });
    await listen("asr-final", (e) => seen.push(e.payload));
    win.__quorvel_event!("asr-final", "text");
    expect(seen).toEqual(["text"]);
    expect(errors).toHaveBeenCalledOnce();
  });

  it("delivers the window's moves to onMoved", async () => {
    const { onMoved, WINDOW_MOVED_EVENT } = await import("./window");
    const moves: unknown[] = [];
    await onMoved((e) => moves.push(e.payload));
    win.__quorvel_event!(WINDOW_MOVED_EVENT, { x: 10, y: 20 });
    expect(moves).toEqual([{ x: 10, y: 20 }]);
  });

  it("delivers what came before the page listened, in order, to the listeners of its first task", async () => {
    win.__quorvel_early = [
      ["overlay-error", "before the module"],
      ["asr-final", "one"],
    ];
    const { listen } = await import("./event");
    win.__quorvel_event!("asr-final", "two");
    const errors: unknown[] = [];
    const finals: unknown[] = [];
    // Both listeners come in one task, as a component registers them: each sees its events.
    const first = listen("overlay-error", (e) => errors.push(e.payload));
    const second = listen("asr-final", (e) => finals.push(e.payload));
    expect(errors).toEqual([]);
    await Promise.all([first, second]);
    win.__quorvel_event!("asr-final", "three");
    expect(errors).toEqual(["before the module"]);
    expect(finals).toEqual(["one", "two", "three"]);
    expect(win.__quorvel_early).toBeUndefined();
  });

  it("keeps only the latest events while nothing listens, and none once the page listened", async () => {
    const { listen } = await import("./event");
    for (let i = 0; i < 300; i += 1) win.__quorvel_event!("audio-level", i);
    const levels: unknown[] = [];
    await listen("audio-level", (e) => levels.push(e.payload));
    expect(levels).toHaveLength(256);
    expect(levels[0]).toBe(44);
    expect(levels[255]).toBe(299);
    win.__quorvel_event!("not-listened", 1);
    const late: unknown[] = [];
    await listen("not-listened", (e) => late.push(e.payload));
    expect(late).toEqual([]);
  });
});
