import { beforeEach, describe, expect, it, vi } from "vitest";
import * as shell from "./testing/fake_shell";
import { call } from "./commands";

vi.mock("./shell", () => import("./testing/fake_shell"));

describe("call", () => {
  beforeEach(() => shell.reset());

  it("sends the name with the arguments, or with none, and answers with the reply", async () => {
    shell.answer("get_history", () => [{ id: 1 }]);
    shell.answer("delete_history_entry", () => null);
    shell.answer("save_overlay_position", () => null);
    await expect(call("get_history")).resolves.toEqual([{ id: 1 }]);
    await expect(call("delete_history_entry", { id: 7 })).resolves.toBeNull();
    await call("save_overlay_position", { x: 640, y: 600 });
    expect(shell.calls).toEqual([
      { cmd: "get_history", args: {} },
      { cmd: "delete_history_entry", args: { id: 7 } },
      { cmd: "save_overlay_position", args: { x: 640, y: 600 } },
    ]);
  });

  it("rejects with the native error text", async () => {
    shell.answer("clear_all_data", () => Promise.reject("database is locked"));
    await expect(call("clear_all_data")).rejects.toBe("database is locked");
  });
});

// Calls the table refuses: the type check of the page build fails when one of them is
// accepted. They are never made.
const refused = () => {
  // @ts-expect-error: no such command
  void call("get_histroy");
  // @ts-expect-error: the row id is missing
  void call("delete_history_entry");
  // @ts-expect-error: the argument is named enabled
  void call("set_launch_at_login", { enable: false });
  // @ts-expect-error: get_history takes no arguments
  void call("get_history", { id: 1 });
};
void refused;
