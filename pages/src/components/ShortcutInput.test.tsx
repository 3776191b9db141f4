// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as shell from "../testing/fake_shell";
import i18n from "../i18n";
import ShortcutInput, { type ShortcutInputHandle } from "./ShortcutInput";

vi.mock("../shell", () => import("../testing/fake_shell"));

const settle = () => act(async () => {});

type Keys = { key: string; code: string; ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean; shiftKey?: boolean };

function mount(props: { shortcut?: string; ptt_key?: string } = {}) {
  const captured: string[] = [];
  const handle = createRef<ShortcutInputHandle>();
  const view = render(
    <ShortcutInput
      ref={handle}
      label="box"
      shortcut={props.shortcut ?? ""}
      ptt_key={props.ptt_key}
      on_capture={(text) => captured.push(text)}
    />,
  );
  const box = screen.getByRole("button", { name: "box" });
  return { captured, handle, box, view };
}

beforeEach(async () => {
  shell.reset();
  shell.answer("pause_shortcut", () => null);
  shell.answer("resume_shortcut", () => null);
  await i18n.changeLanguage("en");
});
afterEach(cleanup);

describe("ShortcutInput", () => {
  it.each<[string, Keys[], string | null, string | null]>([
    ["Ctrl+Shift+B", [{ key: "B", code: "KeyB", ctrlKey: true, shiftKey: true }], "CmdOrCtrl+Shift+B", null],
    ["Windows key+K", [{ key: "k", code: "KeyK", metaKey: true }], "CmdOrCtrl+K", null],
    ["Ctrl+Alt+F5", [{ key: "F5", code: "F5", ctrlKey: true, altKey: true }], "CmdOrCtrl+Alt+F5", null],
    [
      "modifiers first, then the key",
      [
        { key: "Control", code: "ControlLeft", ctrlKey: true },
        { key: "Shift", code: "ShiftLeft", ctrlKey: true, shiftKey: true },
        { key: "1", code: "Digit1", ctrlKey: true, shiftKey: true },
      ],
      "CmdOrCtrl+Shift+1",
      null,
    ],
    [
      "Shift+A, then Ctrl+A",
      [
        { key: "A", code: "KeyA", shiftKey: true },
        { key: "a", code: "KeyA", ctrlKey: true },
      ],
      "CmdOrCtrl+A",
      null,
    ],
    ["Shift+A alone", [{ key: "A", code: "KeyA", shiftKey: true }], null, "Shortcut must include a modifier key (Cmd/Ctrl/Alt)"],
    ["Ctrl+Numpad1", [{ key: "1", code: "Numpad1", ctrlKey: true }], null, null],
  ])("%s", async (_name, keys, text, error) => {
    const { captured, box } = mount();
    fireEvent.click(box);
    await settle();
    expect(screen.getByText("Press shortcut keys...")).toBeTruthy();
    for (const key of keys) {
      // The key never reaches anything else while capturing.
      expect(fireEvent.keyDown(box, key)).toBe(false);
    }
    await settle();
    expect(captured).toEqual(text === null ? [] : [text]);
    expect(shell.calls_of("pause_shortcut")).toHaveLength(1);
    expect(shell.calls_of("resume_shortcut")).toHaveLength(text === null ? 0 : 1);
    expect(screen.queryByText("Press shortcut keys...") !== null).toBe(text === null);
    expect(screen.queryByText("Shortcut must include a modifier key (Cmd/Ctrl/Alt)")?.textContent ?? null).toBe(error);
  });

  it("does not capture before the pause is answered, nor when it is refused", async () => {
    let release: (value: unknown) => void = () => {};
    shell.answer("pause_shortcut", () => new Promise((resolve) => (release = resolve)));
    const { captured, box } = mount();
    fireEvent.click(box);
    await settle();
    fireEvent.keyDown(box, { key: "b", code: "KeyB", ctrlKey: true });
    expect(captured).toEqual([]);
    release(null);
    await settle();
    fireEvent.keyDown(box, { key: "b", code: "KeyB", ctrlKey: true });
    expect(captured).toEqual(["CmdOrCtrl+B"]);

    cleanup();
    shell.reset();
    shell.answer("pause_shortcut", () => Promise.reject("refused"));
    shell.answer("resume_shortcut", () => null);
    const second = mount();
    fireEvent.click(second.box);
    await settle();
    expect(screen.queryByText("Press shortcut keys...")).toBeNull();
    expect(fireEvent.keyDown(second.box, { key: "b", code: "KeyB", ctrlKey: true })).toBe(true);
    expect(second.captured).toEqual([]);
    // The pause mark stays until focus is lost, which sends the resume.
    fireEvent.blur(second.box);
    expect(shell.calls_of("resume_shortcut")).toHaveLength(1);
  });

  it("stops capturing and resumes the shortcuts when focus leaves or the control goes away", async () => {
    const first = mount({ shortcut: "CmdOrCtrl+Shift+B" });
    fireEvent.click(first.box);
    await settle();
    fireEvent.blur(first.box);
    await settle();
    expect(shell.calls_of("resume_shortcut")).toHaveLength(1);
    expect(screen.getByText("Ctrl Shift B")).toBeTruthy();
    // A second blur has nothing left to resume.
    fireEvent.blur(first.box);
    expect(shell.calls_of("resume_shortcut")).toHaveLength(1);
    first.view.unmount();
    expect(shell.calls_of("resume_shortcut")).toHaveLength(1);

    const second = mount();
    fireEvent.click(second.box);
    await settle();
    second.view.unmount();
    expect(shell.calls_of("resume_shortcut")).toHaveLength(2);
  });

  it("starts on request with the focus on its box", async () => {
    const { handle, box, captured } = mount({ ptt_key: "RightAlt" });
    expect(box.textContent).toBe("Right Alt");
    act(() => handle.current!.start());
    await settle();
    expect(document.activeElement).toBe(box);
    expect(screen.getByText("Press shortcut keys...")).toBeTruthy();
    fireEvent.keyDown(box, { key: "x", code: "KeyX", altKey: true });
    expect(captured).toEqual(["Alt+X"]);
  });
});
