// A misbehaving MCP server for the client's tests: plain Node, one behaviour per mode given
// as the first argument. Every mode answers "echo"; the others are listed below.
import { spawn } from 'node:child_process';
import { writeSync } from 'node:fs';

const mode = process.argv[2] ?? 'plain';
const received = []; // every message we were sent, for the "received" tool
let buffer = '';

// Synchronous writes keep the order and the splits a test asks for; a full pipe is waited out.
function send(text) {
  const bytes = Buffer.from(text);
  let offset = 0;
  while (offset < bytes.length) {
    try {
      offset += writeSync(1, bytes, offset);
    } catch (error) {
      if (error.code !== 'EAGAIN') throw error;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 1);
    }
  }
}
function reply(id, result) {
  send(JSON.stringify({ jsonrpc: '2.0', id, result }) + '\n');
}
function text(id, body, extra = {}) {
  reply(id, { content: [{ type: 'text', text: body }], ...extra });
}
const later = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The input schemas of the schema table: each property shows one conversion rule.
const schemaTools = [
  { name: 'shapes', description: 'all property shapes', inputSchema: {
    $schema: 'http://json-schema.org/draft-07/schema#', type: 'object', additionalProperties: false,
    required: ['path'],
    properties: {
      path: { type: 'string', description: 'A path' },
      paths: { type: 'array', items: { type: 'string' }, description: 'Paths' },
      mode: { type: 'string', enum: ['fast', 'slow'], default: 'fast' },
      level: { type: 'integer', enum: [1, 2] },
      nested: { type: 'object', properties: { depth: { type: 'number' } } },
      nullable: { type: ['null', 'string'] },
      either: { anyOf: [{ type: 'string' }, { type: 'number' }] },
      untyped: { description: 'no type' },
      anything: {},
      dropped: 'not an object',
    } } },
  { description: 'a tool without a name' },
  { name: 'numeric-description', description: 7 },
  { name: 'no-schema' },
  { name: 'bad-required', inputSchema: { type: 'object', required: ['a', 1], properties: { a: {} } } },
];

function graphemeText(count) {
  // A family emoji joined by ZWJ is one character as a reader sees it.
  return '👨\u200d👩\u200d👧' + 'x'.repeat(count - 1);
}

async function callTool(id, name, args) {
  switch (name) {
    case 'echo': return text(id, `Echo: ${args.message ?? ''}`);
    case 'empty': return reply(id, { content: [] });
    case 'received': return text(id, JSON.stringify(received));
    case 'hang': return; // never answers
    case 'exit': process.exit(0);
    case 'two-texts': return reply(id, { content: [{ type: 'text', text: 'a' }, { type: 'image', data: '', mimeType: 'image/png' }, { type: 'text', text: 'b' }] });
    case 'image-only': return reply(id, { content: [{ type: 'image', data: '', mimeType: 'image/png' }] });
    case 'empty-text': return reply(id, { content: [{ type: 'text', text: '' }] });
    case 'failed': return text(id, 'it broke', { isError: true });
    case 'failed-long': return text(id, 'e'.repeat(300000), { isError: true });
    case 'error-as-text': return text(id, 'fine', { isError: 'true' });
    case 'exact': return text(id, graphemeText(200000));
    case 'over': return text(id, graphemeText(200001));
    case 'not-object': return reply(id, 42);
    case 'no-code': return send(JSON.stringify({ jsonrpc: '2.0', id, error: { message: 'no code here' } }) + '\n');
    case 'no-message': return send(JSON.stringify({ jsonrpc: '2.0', id, error: { code: 12 } }) + '\n');
    case 'both': return send(JSON.stringify({ jsonrpc: '2.0', id, error: { code: 3, message: 'both' }, result: { content: [] } }) + '\n');
    case 'neither': return send(JSON.stringify({ jsonrpc: '2.0', id }) + '\n');
    case 'large': // a response of args.mebibytes MiB
      return text(id, 'y'.repeat(Math.round(args.mebibytes * 1024 * 1024)));
    case 'flood': { // a 64 MiB line, then the normal response
      const chunk = 'z'.repeat(1024 * 1024);
      const idFirst = args.idVisible;
      send(idFirst ? `{"jsonrpc":"2.0","id":${id},"result":{"content":[{"type":"text","text":"` : '{"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"');
      for (let i = 0; i < 64; ++i) {
        if (!idFirst && i === 32) send(`","id":${id},"x":"`);
        send(chunk);
      }
      send('"}]}}\n');
      return;
    }
    case 'spawn': { // a child of the server that ignores SIGTERM and holds the output open
      const child = spawn('sh', ['-c', "trap '' TERM; exec sleep 300"], { stdio: ['ignore', 'inherit', 'ignore'] });
      return text(id, JSON.stringify({ server: process.pid, child: child.pid }));
    }
    case 'late': // answers after the client has given up
      await later(args.ms);
      return text(id, 'too late');
    default:
      return send(JSON.stringify({ jsonrpc: '2.0', id, error: { code: -32602, message: `Unknown tool: ${name}` } }) + '\n');
  }
}

async function handle(message) {
  received.push(message);
  const { id, method } = message;
  if (method === 'initialize') {
    if (mode === 'silent') return;
    if (mode === 'server-requests') {
      // Ask the client something before answering; its replies are recorded in `received`.
      send(JSON.stringify({ jsonrpc: '2.0', id: 'p-1', method: 'ping' }) + '\n');
      send(JSON.stringify({ jsonrpc: '2.0', id: 77, method: 'roots/list', params: {} }) + '\n');
      await later(50);
    }
    const version = mode === 'later-version' ? '2099-01-01' : '2024-11-05';
    const response = JSON.stringify({ jsonrpc: '2.0', id, result: { protocolVersion: version, capabilities: {}, serverInfo: { name: 'fake', version: '1' } } });
    if (mode === 'banner') // a banner without a line feed: the answer shares its line
      return send('banner: ' + 'x'.repeat(300) + response + '\n');
    if (mode === 'garbage') {
      // Noise first, then the response in three writes, then a notification sharing a write.
      send('not json\n[1,2,3]\n\r\n\n' + JSON.stringify({ jsonrpc: '2.0', id: String(id), result: {} }) + '\n');
      send(JSON.stringify({ jsonrpc: '2.0', id: 999, result: {} }) + '\n');
      send(JSON.stringify({ jsonrpc: '2.0', id: 1.5, result: {} }) + '\n');
      const third = Math.floor(response.length / 3);
      send(response.slice(0, third));
      await later(20);
      send(response.slice(third, 2 * third));
      await later(20);
      send(response.slice(2 * third) + '\n' + JSON.stringify({ jsonrpc: '2.0', method: 'notifications/tools/list_changed' }) + '\n');
      return;
    }
    return send(response + '\n');
  }
  if (method === 'tools/list') {
    if (mode === 'list-error') return send(JSON.stringify({ jsonrpc: '2.0', id, error: { code: -32000, message: 'no tools today' } }) + '\n');
    if (mode === 'no-tools') return reply(id, {});
    if (mode === 'schemas') return reply(id, { tools: schemaTools });
    const echo = { name: 'echo', description: 'Echoes', inputSchema: { type: 'object', properties: { message: { type: 'string' } } } };
    if (mode === 'paged' || mode === 'endless-pages') {
      const page = Number(message.params?.cursor ?? 0);
      const next = mode === 'endless-pages' || page < 2 ? String(page + 1) : undefined;
      return reply(id, { tools: [{ ...echo, name: `tool-${page}` }], nextCursor: next });
    }
    if (mode === 'named') // the tools named by the later arguments, each answering like echo
      return reply(id, { tools: process.argv.slice(3).map((name) => ({ ...echo, name })) });
    return reply(id, { tools: [echo, { name: 'received', inputSchema: { type: 'object' } }] });
  }
  if (method === 'tools/call') {
    if (mode === 'no-final-lf' && message.params.name === 'echo') {
      send(JSON.stringify({ jsonrpc: '2.0', id, result: { content: [{ type: 'text', text: 'cut' }] } }));
      process.exit(0);
    }
    return callTool(id, message.params.name, message.params.arguments ?? {});
  }
}

if (mode === 'ignore-term') {
  process.on('SIGTERM', () => {});
  setInterval(() => {}, 60000); // nor does the end of its input leave it with nothing to do
}
if (mode === 'plain') process.stderr.write('fake-server: ready\n');
if (mode === 'stderr-exit') {
  process.stderr.write('fake-server: first words\nfake-server: cannot open the database\n');
  process.exit(3);
}

process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  buffer += chunk;
  let lf;
  while ((lf = buffer.indexOf('\n')) >= 0) {
    const line = buffer.slice(0, lf);
    buffer = buffer.slice(lf + 1);
    if (line.trim()) handle(JSON.parse(line));
  }
});
// A server that ignores the end of its input keeps running until it is signalled.
process.stdin.on('end', () => { if (mode !== 'ignore-term') process.exit(0); });
