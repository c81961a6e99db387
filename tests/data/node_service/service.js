// A small Node service for the Node service tests. Its behaviour comes from its environment:
//   SERVICE_PORT        serve /health (200) and /exit (exit code 3) on 127.0.0.1 at this port
//   SERVICE_MARKER      printed, to show which value reached the child
//   SERVICE_RUN         printed, to tell runs apart in the log
//   SERVICE_GRANDCHILD  "1": start a long sleep that stays in the process group
//   SERVICE_STUBBORN    "1": ignore SIGTERM, and so does the grandchild
//   SERVICE_DAEMON      a shell command run at start, which starts a daemon of its own
'use strict';

const http = require('node:http');
const { spawn, execFileSync } = require('node:child_process');

const env = process.env;
const stubborn = env.SERVICE_STUBBORN === '1';
if (stubborn) process.on('SIGTERM', () => console.log('ignoring SIGTERM'));

console.log(`service started ${process.argv.slice(2).join(' ')}`);
console.log(`marker=${env.SERVICE_MARKER ?? ''}`);
console.log(`run=${env.SERVICE_RUN ?? ''}`);
console.error('a line on standard error');

if (env.SERVICE_GRANDCHILD === '1') {
    const script = stubborn ? 'trap "" TERM; sleep 300' : 'sleep 300';
    const grandchild = spawn('/bin/sh', ['-c', script], { stdio: 'ignore' });
    console.log(`grandchild=${grandchild.pid}`);
}

if (env.SERVICE_DAEMON) {
    execFileSync('/bin/sh', ['-c', env.SERVICE_DAEMON], { stdio: 'ignore' });
    console.log('daemon started');
}

if (env.SERVICE_PORT) {
    const server = http.createServer((request, response) => {
        if (request.url === '/health') {
            response.writeHead(200, { 'Content-Type': 'application/json' });
            response.end('{"status":"ok"}');
        } else if (request.url === '/exit') {
            response.end();
            setImmediate(() => process.exit(3));
        } else {
            response.writeHead(404);
            response.end();
        }
    });
    server.listen(Number(env.SERVICE_PORT), '127.0.0.1', () => console.log('listening'));
} else {
    setInterval(() => {}, 60000);
}
