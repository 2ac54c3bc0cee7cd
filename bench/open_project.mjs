// The window benchmarks open their project at start as the end-to-end tests
// do: settings of a fresh home whose one workspace opens `dir`.
export { openAtStart } from "../tests/e2e/harness.mjs";
