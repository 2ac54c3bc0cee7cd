// Drives the MCP server with the official SDK client, over the SSE transport
// (GET /sse) and the Streamable HTTP transport (POST /mcp), and checks the
// HTTP statuses of the server with curl.
//
//   node run.mjs <path to mcp_test_host>
//
// The host prints "PORT <n>" and then one JSON line per event or notification.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { promisify } from 'node:util';

import { session, SSEClientTransport, StreamableHTTPClientTransport } from './sdk_session.mjs';

const execFileP = promisify(execFile);
const hostBin = process.argv[2] ?? process.env.MCP_TEST_HOST;
if (!hostBin) {
  console.error('usage: node run.mjs <mcp_test_host>');
  process.exit(2);
}

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok - ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL - ${name}\n  ${String(e?.stack ?? e).split('\n').join('\n  ')}`);
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the host and what it prints ----

const host = spawn(hostBin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = [];
const waiters = new Set();
const portLine = new Promise((resolve, reject) => {
  host.once('exit', (code) => reject(new Error(`host exited early (${code})`)));
  readline.createInterface({ input: host.stdout }).on('line', (line) => {
    if (line.startsWith('PORT ')) return resolve(Number(line.slice(5)));
    if (!line.startsWith('{')) return;
    lines.push(JSON.parse(line));
    for (const w of waiters) w();
  });
});

async function waitFor(pred, what, ms = 5000) {
  const found = () => lines.find(pred);
  if (found()) return found();
  return new Promise((resolve, reject) => {
    const done = () => {
      const hit = found();
      if (!hit) return;
      waiters.delete(done);
      clearTimeout(timer);
      resolve(hit);
    };
    const timer = setTimeout(() => {
      waiters.delete(done);
      reject(new Error(`no ${what} within ${ms} ms`));
    }, ms);
    waiters.add(done);
  });
}

const port = await portLine;
const base = `http://127.0.0.1:${port}`;

// ---- curl: statuses and texts ----

async function curl(args) {
  const { stdout } = await execFileP('curl', ['-s', '-w', '\n%{http_code}', ...args], { maxBuffer: 8 << 20 });
  const cut = stdout.lastIndexOf('\n');
  return { body: stdout.slice(0, cut), status: Number(stdout.slice(cut + 1)) };
}
const json = ['-H', 'Content-Type: application/json'];

async function curlChecks() {
  await check('curl: 404 for an unknown path, 405 for another method', async () => {
    assert.deepEqual(await curl([`${base}/`]), { body: '', status: 404 });
    assert.deepEqual(await curl([`${base}/mcp`]), { body: '', status: 405 });
    assert.deepEqual(await curl(['-X', 'DELETE', `${base}/mcp`]), { body: '', status: 405 });
  });
  await check('curl: 415 without the JSON content type', async () => {
    const r = await curl(['-H', 'Content-Type: text/plain', '-d', '{}', `${base}/mcp`]);
    assert.deepEqual(r, { body: 'Expected request with `Content-Type: application/json`', status: 415 });
  });
  await check('curl: 400 for a body that is not JSON', async () => {
    const r = await curl([...json, '-d', '{oops', `${base}/mcp`]);
    assert.equal(r.status, 400);
    assert.ok(r.body.startsWith('Failed to parse the request body as JSON: '), r.body);
  });
  await check('curl: 202 with {} for a notification', async () => {
    const r = await curl([...json, '-d', '{"jsonrpc":"2.0","method":"notifications/initialized"}', `${base}/mcp`]);
    assert.deepEqual(r, { body: '{}', status: 202 });
  });
  await check('curl: 413 for a body of 2 MiB + 1 byte', async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'mcp-client-'));
    try {
      const file = path.join(dir, 'body.json');
      const head = '{"pad":"';
      writeFileSync(file, head + 'x'.repeat(2 * 1024 * 1024 + 1 - head.length - 2) + '"}');
      const r = await curl([...json, '--data-binary', `@${file}`, `${base}/mcp`]);
      assert.deepEqual(r, { body: 'Failed to buffer the request body: length limit exceeded', status: 413 });
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
  await check('curl: /notify and /rename emit the hook events', async () => {
    assert.equal((await curl([...json, '-d', '{"title":"T","body":"B"}', `${base}/notify`])).status, 200);
    await waitFor((l) => l.event === 'hook:notify' && l.payload.title === 'T' && l.payload.body === 'B', 'hook:notify');
    assert.equal((await curl([...json, '-d', '{"cwd":"/p"}', `${base}/rename`])).status, 400);
    assert.equal((await curl([...json, '-d', '{"cwd":"/p","name":"N"}', `${base}/rename`])).status, 200);
    await waitFor((l) => l.event === 'hook:rename' && l.payload.name === 'N', 'hook:rename');
  });
  await check('curl: 403 for a foreign Origin', async () => {
    const r = await curl([...json, '-H', 'Origin: https://evil.example', '-d', '{}', `${base}/notify`]);
    assert.deepEqual(r, { body: '', status: 403 });
  });
  await check('curl: the 51st event stream gets 503', async () => {
    const streams = [];
    try {
      for (let i = 0; i < 50; i++) {
        const c = spawn('curl', ['-sN', `${base}/sse`], { stdio: ['ignore', 'pipe', 'ignore'] });
        streams.push(
          new Promise((resolve, reject) => {
            let text = '';
            c.stdout.on('data', (d) => {
              text += d;
              if (text.includes('event: endpoint')) resolve(c);
            });
            c.on('exit', () => reject(new Error('stream ended: ' + text)));
          }),
        );
      }
      await Promise.all(streams);
      assert.deepEqual(await curl([`${base}/sse`]), { body: '', status: 503 });
    } finally {
      for (const s of streams) s.then((c) => c.kill(), () => {});
    }
  });
}

try {
  await session('sse', new SSEClientTransport(new URL(`${base}/sse`)), { check, waitFor, notifications: true });
  await session('streamable-http', new StreamableHTTPClientTransport(new URL(`${base}/mcp`)), { check, waitFor, notifications: true });
  await curlChecks();
} finally {
  host.stdin.end();
  await Promise.race([new Promise((r) => host.once('exit', r)), sleep(3000)]);
  host.kill();
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
