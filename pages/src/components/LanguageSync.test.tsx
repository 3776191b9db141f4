// @vitest-environment jsdom
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import * as shell from "../testing/fake_shell";
import i18n from "../i18n";
import LanguageSync from "./LanguageSync";

vi.mock("../shell", () => import("../testing/fake_shell"));

beforeEach(async () => {
  shell.reset();
  await i18n.changeLanguage("en");
});
afterEach(cleanup);

it.each<[string, () => unknown, string, number]>([
  ["a stored language", () => "zh-TW", "zh-TW", 1],
  ["the detected language", () => "en", "en", 0],
  ["an empty text", () => "", "en", 0],
  ["no text", () => null, "en", 0],
  ["a rejection", () => Promise.reject("Command get_ui_language not found"), "en", 0],
])("answered with %s, the page ends in %s", async (_name, reply, language, switches) => {
  shell.answer("get_ui_language", reply);
  const changed = vi.fn();
  i18n.on("languageChanged", changed);
  render(
    <LanguageSync>
      <p>page</p>
    </LanguageSync>,
  );
  await act(async () => {});
  i18n.off("languageChanged", changed);
  expect(shell.calls_of("get_ui_language")).toHaveLength(1);
  expect(i18n.language).toBe(language);
  expect(changed).toHaveBeenCalledTimes(switches);
});
