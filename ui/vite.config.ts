import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

const root = fileURLToPath(new URL(".", import.meta.url));

// Modules that get a chunk of their own, by the chunk's name. Everything not
// named here goes into the main script ("index"), except the modules that are
// only ever loaded on demand (the dist-js and usePtyBridge re-export modules),
// which Rollup splits off under their file names.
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
      onwarn(warning, warn) {
        // The stores call each other's operations (never at load time), so
        // their chunks import each other; that cycle is intended.
        if (warning.message.startsWith("Circular chunk")) return;
        warn(warning);
      },
      output: {
        manualChunks: chunkFor,
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
});
