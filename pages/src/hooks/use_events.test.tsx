// @vitest-environment jsdom
import { createRoot } from "react-dom/client";
import { afterEach, expect, it, vi } from "vitest";
import * as shell from "../testing/fake_shell";
import { useEvents } from "./use_events";

vi.mock("../shell", () => import("../testing/fake_shell"));

function Listening() {
  useEvents({ transcribing: () => {} });
  return <p>listening</p>;
}

// A first render as slow as a cold page on a loaded machine: longer than the scheduler's
// slice, so work left after the commit goes to a later task.
function SlowToRender() {
  const until = performance.now() + 30;
  while (performance.now() < until);
  return null;
}

let root: ReturnType<typeof createRoot> | undefined;
afterEach(() => {
  root?.unmount();
  shell.reset();
});

it("listens as soon as the page shows anything, after a slow first render too", async () => {
  shell.reset();
  const container = document.createElement("div");
  const listenersWhenShown = new Promise<number>((resolve) => {
    // Runs right after the task that put the page into the document, before any other.
    new MutationObserver(() => resolve(shell.listener_count("transcribing"))).observe(container, {
      childList: true,
    });
  });
  root = createRoot(container);
  root.render(
    <>
      <SlowToRender />
      <Listening />
    </>,
  );
  expect(await listenersWhenShown).toBe(1);
});
