import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { createDaemonHandler, isWebUrl, listen } from '../browser-daemon/dist/server.js';
import { memoryLog, request } from './helpers.js';

const TOKEN = 'test-token-0123456789abcdef';

// Records what reached the browser side; `navigate` can be held open to test the queue.
function fakeSession() {
    const calls = [];
    let active = 0;
    let maxActive = 0;
    const track = async (name, args, result) => {
        calls.push({ name, args });
        active += 1;
        maxActive = Math.max(maxActive, active);
        await new Promise((resolve) => setTimeout(resolve, 20));
        active -= 1;
        return result;
    };
    return {
        calls,
        get maxActive() {
            return maxActive;
        },
        navigate: (url) => track('navigate', [url], { url, title: 'T', status: 200 }),
        snapshot: (mode) => track('snapshot', [mode], { content: `snapshot ${mode}` }),
        screenshot: () => track('screenshot', [], { filePath: '/tmp/x.png' }),
        extract: (url) => track('extract', [url], { url, title: 'T', markdown: '# T' }),
        act: (action) => track('act', [action], { success: action.type !== 'bad', action: { type: action.type }, duration: 1 }),
        state: async () => ({ browserRunning: false, headless: true, url: null, title: null }),
    };
}

describe('daemon HTTP interface', () => {
    let server;
    let port;
    let session;
    let logged;

    before(async () => {
        session = fakeSession();
        logged = memoryLog();
        server = await listen({ port: 0, handler: createDaemonHandler({ token: TOKEN, session, log: logged.log }) });
        port = server.address().port;
    });
    after(() => server.close());

    const authed = (extra = {}) => ({
        host: `127.0.0.1:${port}`,
        'x-daemon-token': TOKEN,
        'content-type': 'application/json',
        ...extra,
    });

    test('listens on 127.0.0.1 only', () => {
        assert.equal(server.address().address, '127.0.0.1');
    });

    test('health answers without a token', async () => {
        const res = await request(port, { path: '/health' });
        assert.equal(res.status, 200);
        assert.deepEqual(res.json, { status: 'ok' });
    });

    test('refuses requests without the token, with a wrong one, or for another host', async () => {
        const cases = [
            { headers: { 'content-type': 'application/json' }, status: 401 },
            { headers: authed({ 'x-daemon-token': 'wrong' }), status: 401 },
            { headers: authed({ 'x-daemon-token': TOKEN + 'x' }), status: 401 },
            { headers: authed({ host: `evil.example:${port}` }), status: 403 },
            { headers: authed({ host: 'localhost:1' }), status: 403 },
            { headers: authed({ 'content-type': 'text/plain' }), status: 415 },
            { headers: authed({ 'content-type': 'application/x-www-form-urlencoded' }), status: 415 },
        ];
        const before = session.calls.length;
        for (const { headers, status } of cases) {
            const res = await request(port, { method: 'POST', path: '/navigate', headers, body: { url: 'http://127.0.0.1/' } });
            assert.equal(res.status, status, JSON.stringify(headers));
            assert.equal(typeof res.json.error, 'string');
            assert.equal(typeof res.json.category, 'string');
        }
        const health = await request(port, { path: '/health', headers: { host: 'evil.example' } });
        assert.equal(health.status, 403);
        assert.equal(session.calls.length, before, 'nothing reached the browser');
    });

    test('accepts localhost as host name and a charset on the content type', async () => {
        const res = await request(port, {
            method: 'POST',
            path: '/navigate',
            headers: authed({ host: `localhost:${port}`, 'content-type': 'application/json; charset=utf-8' }),
            body: { url: 'https://example.com/' },
        });
        assert.equal(res.status, 200);
        assert.deepEqual(res.json, { url: 'https://example.com/', title: 'T', status: 200 });
    });

    test('navigate and extract refuse every scheme but http and https', async () => {
        for (const path of ['/navigate', '/extract']) {
            for (const url of ['file:///etc/passwd', 'FILE:///etc/passwd', 'data:text/html,hi', 'javascript:alert(1)', 'chrome://settings', 'about:blank', 'example.com', '']) {
                const res = await request(port, { method: 'POST', path, headers: authed(), body: { url } });
                assert.equal(res.status, 400, `${path} ${url}`);
                assert.equal(res.json.category, 'validation');
            }
        }
        assert.ok(!session.calls.some((c) => String(c.args[0]).toLowerCase().startsWith('file')));
        assert.ok(isWebUrl('HTTP://127.0.0.1:8080/a'));
    });

    test('rejects malformed bodies and unknown endpoints', async () => {
        const badJson = await request(port, { method: 'POST', path: '/snapshot', headers: authed(), body: '{"mode":' });
        assert.equal(badJson.status, 400);
        const notObject = await request(port, { method: 'POST', path: '/snapshot', headers: authed(), body: '[1]' });
        assert.equal(notObject.status, 400);
        const badMode = await request(port, { method: 'POST', path: '/snapshot', headers: authed(), body: { mode: 'xml' } });
        assert.equal(badMode.status, 400);
        const noActions = await request(port, { method: 'POST', path: '/act', headers: authed(), body: { actions: [] } });
        assert.equal(noActions.status, 400);
        const unknown = await request(port, { method: 'POST', path: '/nothing', headers: authed(), body: {} });
        assert.equal(unknown.status, 404);
        const wrongMethod = await request(port, { method: 'GET', path: '/navigate', headers: authed() });
        assert.equal(wrongMethod.status, 405);
        const tooLarge = await request(port, {
            method: 'POST',
            path: '/act',
            headers: authed(),
            body: JSON.stringify({ actions: [{ type: 'fill', selector: '#a', value: 'x'.repeat(2 * 1024 * 1024) }] }),
        }).catch((error) => ({ status: 'reset', error }));
        assert.ok(tooLarge.status === 413 || tooLarge.status === 'reset');
    });

    test('serves the endpoints with their fields and defaults', async () => {
        const snap = await request(port, { method: 'POST', path: '/snapshot', headers: authed(), body: {} });
        assert.deepEqual(snap.json, { content: 'snapshot aria' });
        const shot = await request(port, { method: 'POST', path: '/screenshot', headers: authed(), body: {} });
        assert.deepEqual(shot.json, { filePath: '/tmp/x.png' });
        const act = await request(port, { method: 'POST', path: '/act', headers: authed(), body: { actions: [{ type: 'bad' }, { type: 'click' }] } });
        assert.equal(act.status, 200);
        assert.equal(act.json.results.length, 1, 'the actions after a failed one are not run');
        const toggle = await request(port, { method: 'POST', path: '/toggle-window', headers: authed(), body: {} });
        assert.equal(toggle.status, 501);
        assert.equal(toggle.json.category, 'unsupported');
        const state = await request(port, { path: '/state', headers: authed() });
        assert.equal(state.json.browserRunning, false);
        const runs = await request(port, { path: '/runs', headers: authed() });
        assert.ok(runs.json.runs.length > 0);
        assert.ok(runs.json.runs.every((r) => r.status !== 401 && r.status !== 403), 'refused requests are no runs');
    });

    test('serves browser work one request at a time', async () => {
        const body = { url: 'http://127.0.0.1/' };
        await Promise.all(
            Array.from({ length: 5 }, () => request(port, { method: 'POST', path: '/navigate', headers: authed(), body })),
        );
        assert.equal(session.maxActive, 1);
    });

    test('the log holds neither typed text, fill values, scripts nor the token', async () => {
        const secret = 'hunter2-secret-value';
        const actions = [
            { type: 'fill', selector: '#pw', value: secret },
            { type: 'type', selector: '#pw', text: secret },
            { type: 'evaluate', script: `"${secret}"` },
        ];
        for (const action of actions)
            await request(port, { method: 'POST', path: '/act', headers: authed(), body: { actions: [action] } });
        const all = logged.lines.join('\n');
        assert.ok(all.includes('/act'));
        assert.ok(!all.includes(secret));
        assert.ok(!all.includes(TOKEN));
        const runs = await request(port, { path: '/runs', headers: authed() });
        assert.ok(!runs.text.includes(secret));
    });
});

test('a handler cannot be made without a token', () => {
    assert.throws(() => createDaemonHandler({ token: '', session: fakeSession(), log: memoryLog().log }));
});

test('a request whose caller went away while queued does no browser work', async () => {
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    const visited = [];
    const session = {
        navigate: async (url) => {
            visited.push(url);
            if (visited.length === 1) await gate;
            return { url, title: '', status: 200 };
        },
    };
    const server = await listen({ port: 0, handler: createDaemonHandler({ token: TOKEN, session, log: memoryLog().log }) });
    const port = server.address().port;
    const headers = { host: `127.0.0.1:${port}`, 'x-daemon-token': TOKEN, 'content-type': 'application/json' };
    try {
        const first = request(port, { method: 'POST', path: '/navigate', headers, body: { url: 'http://127.0.0.1/first' } });
        while (visited.length === 0) await new Promise((resolve) => setTimeout(resolve, 5));

        // The second caller gives up while the first request still holds the browser.
        const body = JSON.stringify({ url: 'http://127.0.0.1/second' });
        const abandoned = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/navigate', headers: { ...headers, 'content-length': Buffer.byteLength(body) } });
        abandoned.on('error', () => {});
        abandoned.end(body);
        await new Promise((resolve) => setTimeout(resolve, 100));
        abandoned.destroy();
        await new Promise((resolve) => setTimeout(resolve, 100));

        release();
        assert.equal((await first).status, 200);
        const third = await request(port, { method: 'POST', path: '/navigate', headers, body: { url: 'http://127.0.0.1/third' } });
        assert.equal(third.status, 200);
        assert.deepEqual(visited, ['http://127.0.0.1/first', 'http://127.0.0.1/third']);
    } finally {
        server.close();
    }
});
