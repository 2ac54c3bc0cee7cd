import { describe, expect, it } from "vitest";
import { hexagonPoints } from "../../src/components/common/StatusDot";

describe("the one hexagon", () => {
  it.each([
    ["status dot, 12 box", [6, 6, 5, 5.5], "6,0.5 11,3.25 11,8.75 6,11.5 1,8.75 1,3.25"],
    ["project marker outline, 16 box", [8, 8, 6, 7], "8,1 14,4.5 14,11.5 8,15 2,11.5 2,4.5"],
    ["project marker core", [8, 8, 3, 3.5], "8,4.5 11,6.25 11,9.75 8,11.5 5,9.75 5,6.25"],
    ["logo cell", [0, 0, 58.9, 68], "0,-68 58.9,-34 58.9,34 0,68 -58.9,34 -58.9,-34"],
    ["logo's inner cell", [0, 0, 29.4, 34], "0,-34 29.4,-17 29.4,17 0,34 -29.4,17 -29.4,-17"],
  ] as const)("%s", (_name, [cx, cy, w, h], corners) => {
    expect(hexagonPoints(cx, cy, w, h)).toBe(corners);
  });
});
