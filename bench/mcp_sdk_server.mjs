// The official MCP SDK's own server, for bench_mcp_latency to compare with:
// stateful Streamable HTTP on 127.0.0.1 with JSON replies (no event stream),
// one tool `list_bees` that answers the text it was given. The SDK comes
// from the client test's packages (tests/mcp-client).
//
//   node bench/mcp_sdk_server.mjs <tests/mcp-client folder> <file with the list_bees text>
//
// Prints "PORT <n>" once listening; ends when its standard input closes.
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [clientDir, textFile] = process.argv.slice(2);
if (!clientDir || !textFile) {
  console.error('usage: node mcp_sdk_server.mjs <tests/mcp-client folder> <text file>');
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(clientDir), 'package.json'));
const load = (name) => import(pathToFileURL(require.resolve(name)).href);
const { McpServer } = await load('@modelcontextprotocol/sdk/server/mcp.js');
const { StreamableHTTPServerTransport } = await load('@modelcontextprotocol/sdk/server/streamableHttp.js');
const { isInitializeRequest } = await load('@modelcontextprotocol/sdk/types.js');

const text = readFileSync(textFile, 'utf8');
const transports = new Map();

function newSession() {
  const server = new McpServer({ name: 'sdk-bench', version: '1.0.0' });
  server.registerTool('list_bees', { description: 'List all processes across all projects with their status.' }, async () => ({
    content: [{ type: 'text', text }],
  }));
  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: true,
    onsessioninitialized: (id) => transports.set(id, transport),
  });
  return { server, transport };
}

const httpServer = http.createServer(async (req, res) => {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  let body;
  try {
    body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString('utf8')) : undefined;
  } catch {
    res.writeHead(400).end();
    return;
  }
  const id = req.headers['mcp-session-id'];
  let transport = id ? transports.get(id) : undefined;
  if (!transport) {
    if (id || !isInitializeRequest(body)) {
      res.writeHead(400).end();
      return;
    }
    const s = newSession();
    await s.server.connect(s.transport);
    transport = s.transport;
  }
  await transport.handleRequest(req, res, body);
});

httpServer.keepAliveTimeout = 60_000;
httpServer.listen(0, '127.0.0.1', () => {
  console.log(`PORT ${httpServer.address().port}`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
