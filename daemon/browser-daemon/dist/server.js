// The daemon's HTTP interface on the loopback interface. Every request but GET /health must
// carry the per-launch token; every request must name this server in its Host header (so a
// web page cannot reach it through a rebound host name); every POST must be JSON (so a page
// cannot send a simple cross-site form). Browser work is served one request at a time.

import crypto from 'node:crypto';
import http from 'node:http';

export const TOKEN_HEADER = 'x-daemon-token';
export const MAX_BODY_BYTES = 1024 * 1024;
const MAX_RUNS = 50;

export class HttpError extends Error {
    constructor(status, category, message) {
        super(message);
        this.status = status;
        this.category = category;
    }
}

export function isWebUrl(text) {
    if (typeof text !== 'string') return false;
    try {
        const { protocol } = new URL(text);
        return protocol === 'http:' || protocol === 'https:';
    } catch {
        return false;
    }
}

function requireWebUrl(body) {
    if (typeof body.url !== 'string' || body.url === '') throw new HttpError(400, 'validation', 'Missing "url"');
    if (!isWebUrl(body.url)) throw new HttpError(400, 'validation', 'Only http and https URLs can be opened');
    return body.url;
}

// Compares through digests so that neither the length nor the content leaks through timing.
function tokenMatches(given, expected) {
    if (typeof given !== 'string') return false;
    const digest = (text) => crypto.createHash('sha256').update(text).digest();
    return crypto.timingSafeEqual(digest(given), digest(expected));
}

function hostAllowed(hostHeader, port) {
    if (typeof hostHeader !== 'string') return false;
    const host = hostHeader.toLowerCase();
    return host === `127.0.0.1:${port}` || host === `localhost:${port}`;
}

function isJsonContentType(header) {
    if (typeof header !== 'string') return false;
    return header.split(';')[0].trim().toLowerCase() === 'application/json';
}

function readBody(req) {
    return new Promise((resolve, reject) => {
        const chunks = [];
        let size = 0;
        req.on('data', (chunk) => {
            size += chunk.length;
            if (size > MAX_BODY_BYTES) {
                reject(new HttpError(413, 'too_large', 'Request body too large'));
                req.destroy();
                return;
            }
            chunks.push(chunk);
        });
        req.on('end', () => resolve(Buffer.concat(chunks)));
        req.on('error', reject);
    });
}

function parseJsonObject(buffer) {
    let value;
    try {
        value = JSON.parse(buffer.length ? buffer.toString('utf8') : '{}');
    } catch {
        throw new HttpError(400, 'validation', 'Request body is not valid JSON');
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value))
        throw new HttpError(400, 'validation', 'Request body must be a JSON object');
    return value;
}

function firstLine(text) {
    return String(text ?? '').split('\n')[0].trim() || 'unknown error';
}

// Runs browser work strictly one after another.
function serialQueue() {
    let tail = Promise.resolve();
    return (work) => {
        const result = tail.then(work, work);
        tail = result.catch(() => {});
        return result;
    };
}

// Builds the request handler. `session` does the browser work (see session.js); `log` never
// receives typed text, fill values, scripts or the token.
export function createDaemonHandler({ token, session, log }) {
    if (typeof token !== 'string' || token.length === 0) throw new Error('A daemon token is required');
    const serial = serialQueue();
    const runs = [];
    let nextRunId = 1;

    const routes = {
        '/health': { method: 'GET', open: true, run: async () => ({ status: 'ok' }) },
        '/navigate': {
            method: 'POST',
            browser: true,
            run: async (body, note) => {
                const url = requireWebUrl(body);
                note.host = new URL(url).host;
                return session.navigate(url);
            },
        },
        '/snapshot': {
            method: 'POST',
            browser: true,
            run: async (body) => {
                const mode = body.mode === undefined ? 'aria' : body.mode;
                if (mode !== 'aria' && mode !== 'dom')
                    throw new HttpError(400, 'validation', 'Snapshot mode must be "aria" or "dom"');
                return session.snapshot(mode);
            },
        },
        '/screenshot': { method: 'POST', browser: true, run: async () => session.screenshot() },
        '/extract': {
            method: 'POST',
            browser: true,
            run: async (body, note) => {
                const url = requireWebUrl(body);
                note.host = new URL(url).host;
                return session.extract(url);
            },
        },
        '/act': {
            method: 'POST',
            browser: true,
            run: async (body, note) => {
                if (!Array.isArray(body.actions) || body.actions.length === 0)
                    throw new HttpError(400, 'validation', '"actions" must be a non-empty list');
                note.actions = body.actions.map((a) => (a && typeof a.type === 'string' ? a.type : '?')).join(',');
                const results = [];
                for (const action of body.actions) {
                    const result = await session.act(action);
                    results.push(result);
                    if (!result.success) break;
                }
                note.success = results.every((r) => r.success);
                return { results };
            },
        },
        '/toggle-window': {
            method: 'POST',
            run: async () => {
                throw new HttpError(501, 'unsupported', 'The built-in browser runs headless and has no window');
            },
        },
        '/state': { method: 'GET', run: async () => session.state() },
        '/runs': { method: 'GET', run: async () => ({ runs: runs.slice() }) },
    };

    const record = (path, note, status, startedAt) => {
        runs.push({
            id: nextRunId++,
            endpoint: path,
            actions: note.actions,
            startedAt: new Date(startedAt).toISOString(),
            durationMs: Date.now() - startedAt,
            status,
            success: status < 400 && note.success !== false,
        });
        if (runs.length > MAX_RUNS) runs.splice(0, runs.length - MAX_RUNS);
    };

    return async (req, res) => {
        const startedAt = Date.now();
        const path = (req.url || '/').split('?')[0];
        const route = Object.hasOwn(routes, path) ? routes[path] : undefined;
        const note = {};
        let status = 200;
        let payload;
        try {
            if (!hostAllowed(req.headers.host, req.socket.localPort))
                throw new HttpError(403, 'forbidden', 'Host not allowed');
            if (!route) throw new HttpError(404, 'not_found', `No such endpoint: ${path}`);
            if (req.method !== route.method) throw new HttpError(405, 'method_not_allowed', `Use ${route.method}`);
            if (!route.open && !tokenMatches(req.headers[TOKEN_HEADER], token))
                throw new HttpError(401, 'unauthorized', 'Missing or wrong daemon token');
            note.authorized = true;
            let body = {};
            if (req.method === 'POST') {
                if (!isJsonContentType(req.headers['content-type']))
                    throw new HttpError(415, 'validation', 'Content-Type must be application/json');
                body = parseJsonObject(await readBody(req));
            }
            // A caller that gave up (timed out, cancelled) while waiting its turn gets no browser work done.
            const run = () => {
                if (req.socket.destroyed) throw new HttpError(499, 'cancelled', 'The caller went away');
                return route.run(body, note);
            };
            payload = route.browser ? await serial(run) : await run();
        } catch (error) {
            if (error instanceof HttpError) {
                status = error.status;
                payload = { error: error.message, category: error.category };
            } else {
                status = 500;
                payload = { error: firstLine(error?.message), category: error?.category ?? 'browser' };
            }
        }
        if (route?.browser && note.authorized) record(path, note, status, startedAt);
        const level = status >= 500 ? 'warn' : 'info';
        log[level](`${req.method} ${path}`, {
            status,
            ms: Date.now() - startedAt,
            host: note.host,
            actions: note.actions,
            success: note.success,
            category: payload?.category,
        });
        const text = JSON.stringify(payload);
        res.writeHead(status, {
            'Content-Type': 'application/json; charset=utf-8',
            'Content-Length': Buffer.byteLength(text),
            'Cache-Control': 'no-store',
            'X-Content-Type-Options': 'nosniff',
        });
        res.end(text);
        if (!req.complete) req.resume();
    };
}

// Listens on 127.0.0.1 only; resolves with the server once it accepts connections.
export function listen({ port, handler }) {
    const server = http.createServer(handler);
    server.requestTimeout = 120_000;
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => {
            server.off('error', reject);
            resolve(server);
        });
    });
}
