// Settings of a fresh home whose one workspace opens the project of `dir`
// at start, as the window benchmarks need it.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export function openAtStart(home, dir) {
  mkdirSync(join(home, ".quorvala"), { recursive: true });
  writeFileSync(
    join(home, ".quorvala", "settings.json"),
    JSON.stringify({
      workspaces: [{ id: "w", name: "Bench", projectPaths: [join(dir, "yoll.yml")] }],
      activeWorkspaceId: "w",
      openProjectPaths: [join(dir, "yoll.yml")],
      theme: "dark",
    }),
  );
}
