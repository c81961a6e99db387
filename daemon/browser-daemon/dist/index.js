// Entry of the browser daemon. The application starts it with its port and a per-launch
// token in the environment:
//   DAEMON_HTTP_PORT   port on 127.0.0.1 (8766 unless given)
//   DAEMON_AUTH_TOKEN  required on every request but GET /health, in the X-Daemon-Token header
//   HEADLESS           "false" shows the browser window; anything else runs headless
//   DAEMON_LOG_PRETTY  "false" writes JSON lines; anything else one readable line per event
//   CHROMIUM_PATH      the browser to drive (Debian's /usr/bin/chromium unless given)
//   DAEMON_SCREENSHOT_DIR  where screenshots go (~/.quillet/screenshots unless given)

import { chromium } from 'playwright-core';

import { createLogger } from './log.js';
import { createDaemonHandler, listen } from './server.js';
import { BrowserSession, DEFAULT_CHROMIUM } from './session.js';

const env = process.env;
const log = createLogger({ pretty: env.DAEMON_LOG_PRETTY !== 'false' });

const token = env.DAEMON_AUTH_TOKEN ?? '';
// The browser and anything it starts must not inherit the token.
delete env.DAEMON_AUTH_TOKEN;
if (token.length < 16) {
    log.error('refusing to start: DAEMON_AUTH_TOKEN must hold a token of at least 16 characters');
    process.exit(2);
}

const port = Number(env.DAEMON_HTTP_PORT ?? '8766');
if (!Number.isInteger(port) || port < 1 || port > 65535) {
    log.error('refusing to start: DAEMON_HTTP_PORT is not a port number');
    process.exit(2);
}

const session = new BrowserSession({
    launcher: chromium,
    executablePath: env.CHROMIUM_PATH || DEFAULT_CHROMIUM,
    headless: env.HEADLESS !== 'false',
    screenshotDir: env.DAEMON_SCREENSHOT_DIR || undefined,
    isRoot: process.getuid?.() === 0,
    log,
});

let server;
try {
    server = await listen({ port, handler: createDaemonHandler({ token, session, log }) });
} catch (error) {
    log.error('cannot listen', { port, code: error.code });
    process.exit(1);
}
log.info('listening', { address: `127.0.0.1:${port}`, pid: process.pid });

let stopping = false;
async function shutdown(reason) {
    if (stopping) return;
    stopping = true;
    log.info('stopping', { reason });
    server.close();
    server.closeAllConnections?.();
    await session.close();
    process.exit(0);
}

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(signal, () => shutdown(signal));

// The application that started the daemon owns it: when that process is gone, so is the daemon.
const parent = process.ppid;
setInterval(() => {
    if (process.ppid !== parent) shutdown('parent exited');
}, 1000).unref();
