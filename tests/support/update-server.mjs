// A local HTTPS release host for the updater's tests: serves the files of a
// folder (latest.json, packages) on 127.0.0.1 with a test certificate, and
// records every request. A few paths misbehave on purpose:
//   /status/<code>/<anything>   answers with that HTTP status
//   /cut/<file>                 promises the whole file, sends half, hangs up
//   /endless/<anything>         sends zeros, chunked, until the client hangs up
//
// As a module:  const s = await startUpdateServer({ cert, key, root });
//               s.url, s.port, s.requests, await s.close()
// As a program: node update-server.mjs --cert c.pem --key k.pem --root dir
//               prints "port <n>", then "GET <path>" for each request.
import { createServer } from "node:https";
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { join, normalize } from "node:path";

export async function startUpdateServer({ cert, key, root, onRequest = () => {} }) {
  const requests = [];
  const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, "https://127.0.0.1").pathname);
    requests.push(path);
    onRequest(req.method, path);
    const status = /^\/status\/(\d{3})\//.exec(path);
    if (status) {
      res.writeHead(Number(status[1]), { "content-type": "text/plain" });
      res.end("nope\n");
      return;
    }
    if (path.startsWith("/endless/")) {
      res.writeHead(200, { "content-type": "application/octet-stream" });
      const chunk = Buffer.alloc(1 << 16);
      const pump = () => {
        while (!res.destroyed && res.write(chunk));
        if (!res.destroyed) res.once("drain", pump);
      };
      pump();
      return;
    }
    const cut = path.startsWith("/cut/");
    const file = normalize(join(root, cut ? path.slice(4) : path));
    if (!file.startsWith(normalize(root + "/"))) {
      res.writeHead(403);
      res.end();
      return;
    }
    let body;
    try {
      body = await readFile(file);
    } catch {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length });
    if (cut) {
      res.write(body.subarray(0, body.length >> 1), () => res.destroy());
      return;
    }
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    port,
    url: `https://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const args = {};
  for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
  const server = await startUpdateServer({
    ...args,
    onRequest: (method, path) => process.stdout.write(`${method} ${path}\n`),
  });
  process.stdout.write(`port ${server.port}\n`);
  // Ends with its parent: stdin closes when the test that started it goes.
  process.stdin.on("end", () => process.exit(0));
  process.stdin.resume();
}
