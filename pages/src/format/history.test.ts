import { describe, expect, it } from "vitest";
import {
  error_row_text,
  format_duration,
  format_history_time,
  format_us_date,
  is_error_text,
  row_display_text,
} from "./history";

describe("format_duration", () => {
  it.each([
    [0, "0s"],
    [499, "0s"],
    [1499, "1s"],
    [1500, "2s"],
    [59_499, "59s"],
    [59_500, "1m0s"],
    [60_000, "1m0s"],
    [75_000, "1m15s"],
    [3_725_000, "62m5s"],
  ])("%d ms is %s", (ms, text) => {
    expect(format_duration(ms)).toBe(text);
  });
});

describe("row texts", () => {
  const hundred = "x".repeat(100);
  it.each([
    [hundred, false, hundred],
    [hundred + "y", false, hundred + "..."],
    [hundred + "y", true, hundred + "y"],
    ["short", false, "short"],
    // Lengths are counted in UTF-16 code units, so each of these emoji counts twice.
    ["😀".repeat(51), false, "😀".repeat(50) + "..."],
  ])("%#", (text, expanded, shown) => {
    expect(row_display_text(text, expanded)).toBe(shown);
  });

  it.each([
    ["[Error: timeout]", true, "Error: timeout"],
    ["[Error:x]", true, "Error:x"],
    ["[error: lower]", false, null],
    [" [Error: leading]", false, null],
    ["plain", false, null],
  ])("%j is an error row: %s", (text, error, shown) => {
    expect(is_error_text(text)).toBe(error);
    if (shown !== null) expect(error_row_text(text)).toBe(shown);
  });
});

describe("format_history_time", () => {
  const now = new Date(2026, 11, 14, 10, 0, 0);
  const seconds = (d: Date) => d.getTime() / 1000;

  it("shows only the time for a row of today, in the locale's clock", () => {
    expect(format_history_time(seconds(new Date(2026, 11, 14, 9, 5)), now, "en-US")).toMatch(/^09:05\sAM$/u);
    expect(format_history_time(seconds(new Date(2026, 11, 14, 0, 0)), now, "de-DE")).toBe("00:00");
  });

  it("adds the short month and day for a row of another day", () => {
    expect(format_history_time(seconds(new Date(2026, 11, 13, 23, 59)), now, "en-US")).toMatch(/^Dec 13 11:59\sPM$/u);
    expect(format_history_time(seconds(new Date(2025, 11, 14, 9, 5)), now, "en-US")).toMatch(/^Dec 14 09:05\sAM$/u);
  });
});

it("writes the about view's date as two-digit month and day and the full year", () => {
  expect(format_us_date(new Date(2026, 11, 14))).toBe("12/14/2026");
  expect(format_us_date(new Date(2027, 0, 5))).toBe("01/05/2027");
});
