import { describe, expect, it } from "vitest";
import { formatBytes, formatCost, formatPercent, formatTokens } from "../../src/lib/format";

describe("formatters", () => {
  it.each([
    [formatBytes, 0, "0KB"],
    [formatBytes, 512, "1KB"],
    [formatBytes, 1_048_575, "1024KB"],
    [formatBytes, 1_048_576, "1MB"],
    [formatBytes, 1_572_864, "2MB"],
    [formatBytes, 1_073_741_823, "1024MB"],
    [formatBytes, 3_221_225_472, "3.0GB"],
    [formatPercent, 0, "0.0%"],
    [formatPercent, 9.96, "10.0%"],
    [formatPercent, 10.4, "10%"],
    [formatPercent, 10.5, "11%"],
    [formatPercent, 0.05, "0.1%"],
    [formatTokens, 999, "999"],
    [formatTokens, 1000, "1.0K"],
    [formatTokens, 999_950, "1000.0K"],
    [formatTokens, 2_500_000, "2.5M"],
    [formatCost, 0, ""],
    [formatCost, 0.005, "$0.0050"],
    [formatCost, 0.01, "$0.01"],
    [formatCost, 1.234, "$1.23"],
    [formatCost, 0.125, "$0.13"],
  ] as const)("%o(%d) = %s", (fn, input, expected) => {
    expect((fn as (n: number) => string)(input)).toBe(expected);
  });

  it("shows a missing CPU figure as a dash instead of failing", () => {
    expect(formatPercent(null)).toBe("—");
    expect(formatPercent(undefined)).toBe("—");
    expect(formatPercent(Number.NaN)).toBe("—");
  });
});
