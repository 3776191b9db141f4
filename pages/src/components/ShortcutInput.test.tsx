// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as shell from "../testing/fake_shell";
import i18n from "../i18n";
import ShortcutInput, { type ShortcutInputHandle } from "./ShortcutInput";

vi.mock("../shell", () => import("../testing/fake_shell"));

const settle = () => act(async () => {});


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
});
