import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Posted = { id: number; cmd: string; args: Record<string, unknown> };

function installHandler(reply: (message: Posted) => Promise<unknown>) {
  const posted: Posted[] = [];
  vi.stubGlobal("window", {
    webkit: {
      messageHandlers: {
        quorvel: {
          postMessage: (message: Posted) => {
            posted.push(message);
            return reply(message);
          },
        },
      },
    },
  });
  return posted;
}

describe("invoke", () => {
  beforeEach(() => vi.resetModules());
  afterEach(() => vi.unstubAllGlobals());

  it("posts id, command and arguments and resolves with the reply", async () => {
    const posted = installHandler(async (m) => ({ echoed: m.cmd }));
    const { invoke } = await import("./core");
    await expect(invoke("get_settings")).resolves.toEqual({ echoed: "get_settings" });
    await expect(invoke("delete_history_entry", { id: 7 })).resolves.toEqual({
      echoed: "delete_history_entry",
    });
    expect(posted).toEqual([
      { id: 1, cmd: "get_settings", args: {} },
      { id: 2, cmd: "delete_history_entry", args: { id: 7 } },
    ]);
  });

  it("rejects with the native error text as a plain string", async () => {
    const cases: Array<[unknown, string]> = [
      [new Error("Command nope not found"), "Command nope not found"],
      ["Recording in progress", "Recording in progress"],
      [42, "42"],
    ];
    for (const [thrown, text] of cases) {
      vi.resetModules();
      installHandler(() => Promise.reject(thrown));
      const { invoke } = await import("./core");
      await expect(invoke("restart_to_update")).rejects.toBe(text);
    }
  });

  it("rejects when the page does not run inside the shell", async () => {
    vi.stubGlobal("window", {});
    const { invoke } = await import("./core");
    await expect(invoke("get_history")).rejects.toBe("the native shell is not available");
  });

  it("addresses window and clipboard operations to the shell's facilities", async () => {
    const posted = installHandler(async () => null);
    const win = await import("./window");
    const { writeText } = await import("./clipboard");
    await win.setSize(320, 96);
    await win.startDragging();
    await win.outerPosition();
    await win.scaleFactor();
    await writeText("hello");
    expect(posted.map((p) => [p.cmd, p.args])).toEqual([
      ["plugin:window|set_size", { width: 320, height: 96 }],
      ["plugin:window|start_dragging", {}],
      ["plugin:window|outer_position", {}],
      ["plugin:window|scale_factor", {}],
      ["plugin:clipboard-manager|write_text", { text: "hello" }],
    ]);
  });
});
