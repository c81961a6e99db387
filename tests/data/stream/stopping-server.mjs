// A stream server that stops its client mid-answer, as a frozen cgroup or a paused machine does.
// Usage: node stopping-server.mjs <client pid> <stopped ms>; prints the port, then answers every
// request with "first", stops the client (SIGSTOP), sends "second" while it is stopped, lets it
// run again (SIGCONT) after <stopped ms>, and a moment later ends with "third".
import http from 'node:http';

const client = Number(process.argv[2]);
const stoppedMs = Number(process.argv[3]);

const server = http.createServer((request, response) => {
  request.resume();
  response.writeHead(200, { 'content-type': 'text/plain' });
  response.write('first\n');
  setTimeout(() => {
    process.kill(client, 'SIGSTOP');
    response.write('second\n');
    setTimeout(() => {
      process.kill(client, 'SIGCONT');
      setTimeout(() => response.end('third\n'), 50);
    }, stoppedMs);
  }, 100);
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
// A client that ends stopped would stay so: it is let go whatever happens.
const release = () => {
  try {
    process.kill(client, 'SIGCONT');
  } catch {}
  process.exit(0);
};
process.on('SIGTERM', release);
process.stdin.on('end', release);
process.stdin.resume();
