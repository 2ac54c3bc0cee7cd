// The page's yoll.yml writers (src/writers/yamlWriters.ts) for the node side
// of the browser tests: the same source, bundled by esbuild, so a test can
// hold what the page wrote against what the writers make of the same values.
import { build } from "esbuild";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const out = await build({
  entryPoints: [path.join(ui, "src/writers/yamlWriters.ts")],
  bundle: true,
  format: "esm",
  platform: "neutral",
  write: false,
  logLevel: "silent",
});

/** serializeProjectConfig (A), serializeConfigCompact (B), serializeSetupConfig (C), ... */
export const writers = await import(`data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString("base64")}`);
