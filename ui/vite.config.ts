import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL(".", import.meta.url));

// The chunk layout is fixed, not tuned for size: the window shell serves
// exactly the files the build embeds, the content security policy carries the
// digest of each script, and the page-shell tests (tests/shell-pw) list the
// files by name. Each named chunk holds one part of the page by role: React
// and zustand with Vite's preload helper ("preload-helper"), the bridge core
// ("core"), the UI store with the shell's window and event interfaces
// ("uiStore"), the settings store, the bee store and the translations. The
// stores import no other store, so these chunks form no cycle. Everything not
// named here goes into the main script ("index"), except the modules that are
// only ever loaded on demand, which Rollup splits off on their own and which
// keep the file names of that set (onDemandNames).
function chunkFor(id: string): string | undefined {
  const p = id.replace(/\\/g, "/");
  if (
    p.includes("vite/preload-helper") ||
    p.includes("commonjsHelpers") ||
    /\/node_modules\/(react|react-dom|scheduler|zustand|use-sync-external-store)\//.test(p)
  ) {
    return "preload-helper";
  }
  if (p.endsWith("/src/lib/shellCore.ts")) return "core";
  if (p.endsWith("/src/lib/shell.ts") || p.endsWith("/src/stores/uiStore.ts")) return "uiStore";
  if (p.endsWith("/src/stores/settingsStore.ts")) return "settingsStore";
  if (p.endsWith("/src/stores/beeStore.ts")) return "beeStore";
  if (p.includes("/src/i18n/")) return "i18n";
  return undefined;
}

// The chunk names of the modules loaded on demand, by source path.
const onDemandNames: [string, string][] = [
  ["/src/lib/onDemand/fileDialog.ts", "dist-js"],
  ["/src/lib/onDemand/urlOpener.ts", "dist-js"],
  ["/src/terminal/pty/ptyRun.ts", "usePtyBridge"],
];

function chunkFileName(chunk: { name: string; facadeModuleId: string | null }): string {
  const id = (chunk.facadeModuleId ?? "").replace(/\\/g, "/");
  const known = onDemandNames.find(([path]) => id.endsWith(path));
  return `assets/${known ? known[1] : chunk.name}-[hash].js`;
}

export default defineConfig({
  root,
  base: "/",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 4096,
    sourcemap: false,
    rollupOptions: {
      output: {
        manualChunks: chunkFor,
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: chunkFileName,
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
});
