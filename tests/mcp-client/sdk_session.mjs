// One MCP SDK client session against a running server: initialize, list the
// eight tools, spawn a bee running cat, write to it, read its output back,
// check errors and notify, kill it. Shared by run.mjs (against the test host)
// and the end-to-end test (against the application).
import assert from 'node:assert/strict';
import os from 'node:os';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

export { SSEClientTransport, StreamableHTTPClientTransport };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const toolJson = (result) => JSON.parse(result.content[0].text);

// `check(name, fn)` runs one step; `waitFor(pred, what)` resolves with the
// first {event, payload} record that matches (null: events are not checked);
// `notifications`: whether shown desktop notifications appear as
// {notification: {title, body}} records too.
export async function session(label, transport, { check, waitFor = null, notifications = false }) {
  const client = new Client({ name: 'quorvala-test', version: '1.0.0' });
  let beeId;

  await check(`${label}: connect and initialize`, async () => {
    await client.connect(transport);
    const info = client.getServerVersion();
    assert.equal(info.name, 'quorvala-queen');
    assert.ok(client.getServerCapabilities().tools);
  });

  await check(`${label}: lists the eight tools`, async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      ['spawn_bee', 'kill_bee', 'restart_bee', 'list_bees', 'get_bee_status', 'read_output', 'write_input', 'notify'],
    );
    assert.deepEqual(tools.find((t) => t.name === 'notify').inputSchema.required, ['title', 'body']);
  });

  await check(`${label}: spawn_bee starts a bee running cat`, async () => {
    const result = await client.callTool({
      name: 'spawn_bee',
      arguments: { name: `cat ${label}`, command: 'cat', working_dir: os.tmpdir() },
    });
    assert.ok(!result.isError);
    const v = toolJson(result);
    beeId = v.beeId;
    assert.match(beeId, /^queen\/cat_[A-Za-z-]+-\d+$/);
    assert.equal(v.status, 'running');
    assert.equal(typeof v.pid, 'number');
    if (!waitFor) return;
    const ev = await waitFor((l) => l.event === 'queen:bee-spawned' && l.payload.beeId === beeId, 'queen:bee-spawned');
    assert.equal(ev.payload.command, 'cat');
    assert.equal(ev.payload.workingDir, os.tmpdir());
    assert.equal(ev.payload.projectId, os.tmpdir());
  });

  await check(`${label}: write_input reaches the bee and read_output returns it`, async () => {
    const w = await client.callTool({ name: 'write_input', arguments: { bee_id: beeId, data: `hello ${label}\\n` } });
    assert.deepEqual(toolJson(w), { success: true });
    let out = '';
    for (let i = 0; i < 100 && !out.includes(`hello ${label}`); i++) {
      const r = toolJson(await client.callTool({ name: 'read_output', arguments: { bee_id: beeId } }));
      assert.equal(r.encoding, 'utf8');
      out = r.output;
      if (!out.includes(`hello ${label}`)) await sleep(50);
    }
    assert.ok(out.includes(`hello ${label}`), `output was ${JSON.stringify(out)}`);
    const b = toolJson(
      await client.callTool({ name: 'read_output', arguments: { bee_id: beeId, encoding: 'base64', last_n_bytes: 4 } }),
    );
    assert.equal(b.bytes, 4);
    assert.equal(Buffer.from(b.output, 'base64').length, 4);
  });

  await check(`${label}: get_bee_status and list_bees show the bee`, async () => {
    const s = toolJson(await client.callTool({ name: 'get_bee_status', arguments: { bee_id: beeId } }));
    assert.equal(s.id, beeId);
    assert.equal(s.status, 'running');
    assert.deepEqual(Object.keys(s), ['command', 'exitCode', 'group', 'id', 'name', 'pid', 'status', 'workingDir']);
    const all = toolJson(await client.callTool({ name: 'list_bees', arguments: {} }));
    assert.ok(all.some((b) => b.id === beeId));
  });

  await check(`${label}: a failing tool is a JSON-RPC error with its text`, async () => {
    await assert.rejects(
      client.callTool({ name: 'get_bee_status', arguments: { bee_id: 'no-such-bee' } }),
      (e) => e.code === -32603 && e.message.includes('Process not found: no-such-bee'),
    );
    await assert.rejects(
      client.callTool({ name: 'Notify', arguments: {} }),
      (e) => e.code === -32603 && e.message.includes('Unknown tool: Notify'),
    );
  });

  await check(`${label}: notify raises a notification`, async () => {
    const r = await client.callTool({ name: 'notify', arguments: { title: `Done ${label}`, body: 'all green' } });
    assert.deepEqual(toolJson(r), { success: true });
    if (!waitFor) return;
    await waitFor((l) => l.event === 'notification:send' && l.payload.title === `Done ${label}`, 'notification:send');
    if (notifications) await waitFor((l) => l.notification?.title === `Done ${label}`, 'desktop notification');
  });

  await check(`${label}: kill_bee stops the bee`, async () => {
    const r = await client.callTool({ name: 'kill_bee', arguments: { bee_id: beeId } });
    assert.deepEqual(toolJson(r), { success: true });
    if (waitFor) await waitFor((l) => l.event === 'queen:bee-killed' && l.payload.beeId === beeId, 'queen:bee-killed');
    const all = toolJson(await client.callTool({ name: 'list_bees', arguments: {} }));
    assert.ok(!all.some((b) => b.id === beeId));
  });

  await client.close();
}
