import { describe, expect, it } from "vitest";
import {
  BAR_COUNT,
  barColor,
  barGeometry,
  barValue,
  initialMeter,
  levelOf,
  logicalPlace,
  stepMeter,
  windowHeight,
} from "./meter";

describe("level meter", () => {
  it("scales levels into bars", () => {
    const cases: Array<[number, number, number, number]> = [
      // level, value, half height, alpha
      [0, 0, 1.5, 0.35],
      [0.05, 0.4, 5.6, 0.59],
      [0.125, 1, 14, 0.95],
      [0.9, 1, 14, 0.95],
    ];
    for (const [level, value, half, alpha] of cases) {
      const v = barValue(level);
      expect(v).toBeCloseTo(value, 10);
      const bar = barGeometry(0, v);
      expect(bar.height / 2).toBeCloseTo(half, 10);
      expect(bar.y).toBeCloseTo(16 - half, 10);
      expect(bar.alpha).toBeCloseTo(alpha, 10);
    }
    expect(barGeometry(17, 0).x).toBe(51);
  });

  it("counts payloads that are not numbers as silence", () => {
    for (const payload of ["0.5", null, undefined, {}, Number.NaN]) {
      expect(levelOf(payload)).toBe(0);
    }
    expect(levelOf(0.3)).toBe(0.3);
  });

  it("adds a bar every third frame and keeps the newest 18", () => {
    let meter = initialMeter();
    expect(meter.bars).toHaveLength(BAR_COUNT);
    meter = stepMeter(meter, 1);
    meter = stepMeter(meter, 1);
    expect(meter.bars.every((b) => b === 0)).toBe(true);
    meter = stepMeter(meter, 0.05);
    expect(meter.bars).toHaveLength(18);
    expect(meter.bars[17]).toBeCloseTo(0.4, 10);
    expect(meter.frame).toBe(0);
    for (let i = 0; i < 3 * 20; i++) meter = stepMeter(meter, 1);
    expect(meter.bars).toHaveLength(18);
    expect(meter.bars.every((b) => b === 1)).toBe(true);
  });

  it("colours bars for the colour scheme", () => {
    expect(barColor(0.5, true)).toBe("rgba(255, 255, 255, 0.5)");
    expect(barColor(0.5, false)).toBe("rgba(0, 0, 0, 0.425)");
  });
});

describe("window sizing and place", () => {
  it("keeps the height between 48 and 120", () => {
    expect(windowHeight(0)).toBe(48);
    expect(windowHeight(19.5)).toBe(48);
    expect(windowHeight(39)).toBe(55);
    expect(windowHeight(104)).toBe(120);
    expect(windowHeight(500)).toBe(120);
  });

  it("turns the physical outer position into logical pixels", () => {
    expect(logicalPlace({ x: 960, y: 900 }, 1.5)).toEqual({ x: 640, y: 600 });
    expect(logicalPlace({ x: 800, y: 952 }, 1)).toEqual({ x: 800, y: 952 });
  });
});
