// Output-channel throughput in the real window: a bee writes N bytes into its
// pseudo-terminal as fast as it can; the page counts the bytes reaching the
// channel's onmessage. Prints MB/s and the chunk count.
//   xvfb-run -a node bench/channel_throughput.mjs [MiB]   (QUORVALA_APP_BINARY=...)
import { start } from "../tests/e2e/harness.mjs";

const mib = Number(process.argv[2] || 64);
const total = mib * 1024 * 1024;
const app = await start();
try {
  const r = await app.execAsync(
    `const [total, done] = [arguments[0], arguments[1]];
     const Q = window.__QUORVALA__;
     let bytes = 0, chunks = 0, t0 = 0, maxChunk = 0;
     const ch = new Q.Channel((c) => {
       if (!t0) t0 = performance.now();
       bytes += c.length; chunks++; if (c.length > maxChunk) maxChunk = c.length;
       if (bytes >= total) done({ bytes, chunks, maxChunk, ms: performance.now() - t0 });
     });
     Q.invoke("spawn_bee", {
       beeId: "bench", name: "bench", interactive: false, channel: ch,
       config: { command: "head -c " + total + " /dev/zero | tr '\\\\0' x" },
     }).catch((e) => done({ error: String(e) }));`,
    [total],
  );
  if (r.error) throw new Error(r.error);
  const mbps = r.bytes / 1e6 / (r.ms / 1000);
  console.log(`channel throughput: ${mbps.toFixed(1)} MB/s (${(r.bytes / 1048576).toFixed(1)} MiB in ${r.ms.toFixed(0)} ms, ${r.chunks} chunks, largest ${r.maxChunk} bytes)`);
  await app.invoke("kill_bee", { beeId: "bench" }).catch(() => {});
} finally {
  await app.quit();
}
