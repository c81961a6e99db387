// A stream server in a process of its own, so a test measures only the client's memory.
// Usage: node endless-server.mjs <mode>; prints the port, then serves every request.
//   line:   64 MiB without a line break, 1 MiB every 8 ms (a client's socket buffers take
//           whatever a faster sender pushes, which says nothing of the client's own reader)
//   events: a million lines "a"
import http from 'node:http';

const mode = process.argv[2];
const block = mode === 'line' ? Buffer.alloc(1024 * 1024, 'x') : Buffer.from('a\n'.repeat(10000));
const blocks = mode === 'line' ? 64 : 100;

const server = http.createServer((request, response) => {
  request.resume();
  response.writeHead(200, { 'content-type': 'text/plain' });
  let sent = 0;
  const pump = () => {
    while (sent < blocks) {
      sent += 1;
      if (mode === 'line') {
        response.write(block);
        setTimeout(pump, 8);
        return;
      }
      if (!response.write(block)) {
        response.once('drain', pump);
        return;
      }
    }
    response.end();
  };
  response.on('close', () => { sent = blocks; });
  pump();
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
