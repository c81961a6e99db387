// The daemon as the application starts it: a child process configured by its environment.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { request } from './helpers.js';

const entry = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'browser-daemon', 'dist', 'index.js');

function freePort() {
    return new Promise((resolve) => {
        const probe = net.createServer().listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

function start(env) {
    const child = spawn(process.execPath, [entry], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    const listening = new Promise((resolve, reject) => {
        const timer = setInterval(() => {
            if (output.includes('listening')) {
                clearInterval(timer);
                resolve();
            }
        }, 20);
        exited.then(() => {
            clearInterval(timer);
            reject(new Error(`exited early: ${output}`));
        });
    });
    listening.catch(() => {}); // a test that expects an early exit does not await it
    return { child, exited, listening, output: () => output };
}

test('refuses to start without a token', async () => {
    const daemon = start({ DAEMON_HTTP_PORT: String(await freePort()), DAEMON_AUTH_TOKEN: '' });
    assert.equal(await daemon.exited, 2);
    assert.match(daemon.output(), /DAEMON_AUTH_TOKEN/);
});

test('serves on the given port and stops on SIGTERM without logging its token', async () => {
    const port = await freePort();
    const token = 'launch-token-' + 'f'.repeat(24);
    const daemon = start({ DAEMON_HTTP_PORT: String(port), DAEMON_AUTH_TOKEN: token, DAEMON_LOG_PRETTY: 'false' });
    await daemon.listening;
    const health = await request(port, { path: '/health', headers: { host: `127.0.0.1:${port}` } });
    assert.equal(health.status, 200);
    const state = await request(port, { path: '/state', headers: { host: `127.0.0.1:${port}`, 'x-daemon-token': token } });
    assert.equal(state.status, 200);
    assert.equal(state.json.browserRunning, false, 'the browser starts with the first request that needs it');
    daemon.child.kill('SIGTERM');
    assert.equal(await daemon.exited, 0);
    const lines = daemon.output().trim().split('\n');
    for (const line of lines) JSON.parse(line);
    assert.ok(!daemon.output().includes(token));
});
