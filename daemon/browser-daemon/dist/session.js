// One headless Chromium with one context and one page, launched on the first request that
// needs it and launched again after it went away.

import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { domOutline, pageToMarkdown, runScript } from './pageScripts.js';

export const DEFAULT_CHROMIUM = '/usr/bin/chromium';
export const NAVIGATION_TIMEOUT_MS = 45_000;
export const ACTION_TIMEOUT_MS = 20_000;
export const SCREENSHOT_TIMEOUT_MS = 30_000;
export const SCRIPT_TIMEOUT_MS = 45_000;
export const MAX_WAIT_MS = 50_000;
// Reading a loaded page (Markdown, outline) takes milliseconds; this bounds a page that hangs.
const READ_TIMEOUT_MS = 10_000;
const DOM_OUTLINE_LIMIT = 2000;

// Flags for a machine without outside network services: no GPU, no background traffic.
export function chromiumArgs({ isRoot }) {
    const args = [
        '--headless',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
    ];
    // Chromium's sandbox cannot run as root; for everyone else it stays on.
    if (isRoot) args.push('--no-sandbox');
    return args;
}

class ActionError extends Error {}

function requireText(action, key) {
    const value = action[key];
    if (typeof value !== 'string' || value === '') throw new ActionError(`"${key}" is required`);
    return value;
}

function optionalText(action, key, fallback) {
    const value = action[key];
    if (value === undefined || value === null) return fallback;
    if (typeof value !== 'string') throw new ActionError(`"${key}" must be text`);
    return value;
}

function optionalNumber(action, key, fallback) {
    const value = action[key];
    if (value === undefined || value === null) return fallback;
    if (typeof value !== 'number' || !Number.isFinite(value)) throw new ActionError(`"${key}" must be a number`);
    return value;
}

// Checks one action object of POST /act and gives it back with its defaults filled in.
export function normalizeAction(raw) {
    if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) throw new ActionError('An action must be an object');
    const type = raw.type;
    if (typeof type !== 'string') throw new ActionError('"type" is required');
    switch (type) {
        case 'click':
        case 'hover':
            return { type, selector: requireText(raw, 'selector') };
        case 'fill':
        case 'select':
            return { type, selector: requireText(raw, 'selector'), value: optionalText(raw, 'value', '') };
        case 'type':
            return { type, selector: requireText(raw, 'selector'), text: optionalText(raw, 'text', '') };
        case 'press':
            return { type, key: optionalText(raw, 'key', 'Enter') || 'Enter', selector: optionalText(raw, 'selector', undefined) };
        case 'scroll':
            return {
                type,
                selector: optionalText(raw, 'selector', undefined),
                direction: raw.direction === 'up' ? 'up' : 'down',
                amount: optionalNumber(raw, 'amount', 300),
            };
        case 'wait': {
            const ms = optionalNumber(raw, 'ms', 1000);
            if (ms < 0 || ms > MAX_WAIT_MS) throw new ActionError(`"ms" must be between 0 and ${MAX_WAIT_MS}`);
            return { type, ms };
        }
        case 'evaluate':
            return { type, script: requireText(raw, 'script') };
        default:
            throw new ActionError(`Unknown action type: ${type}`);
    }
}

// A JSON value for the response; undefined stays undefined (no output).
function jsonSafe(value) {
    if (value === undefined) return undefined;
    try {
        const text = JSON.stringify(value);
        return text === undefined ? null : JSON.parse(text);
    } catch {
        return String(value);
    }
}

function firstLine(text) {
    return String(text ?? '').split('\n')[0].trim() || 'unknown error';
}

function withTimeout(promise, ms, message) {
    let timer;
    const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(Object.assign(new Error(message), { timedOut: true })), ms);
    });
    return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export class BrowserSession {
    constructor({
        launcher,
        executablePath = DEFAULT_CHROMIUM,
        headless = true,
        screenshotDir,
        log,
        isRoot = false,
        scriptTimeoutMs = SCRIPT_TIMEOUT_MS,
        actionTimeoutMs = ACTION_TIMEOUT_MS,
    }) {
        this.scriptTimeoutMs = scriptTimeoutMs;
        this.actionTimeoutMs = actionTimeoutMs;
        this.launcher = launcher;
        this.executablePath = executablePath;
        this.headless = headless;
        this.screenshotDir = screenshotDir ?? path.join(os.homedir(), '.quillet', 'screenshots');
        this.log = log;
        this.isRoot = isRoot;
        this.browser = null;
        this.context = null;
        this.currentPage = null;
        this.screenshotCount = 0;
    }

    async page() {
        if (this.currentPage && !this.currentPage.isClosed()) return this.currentPage;
        if (!this.browser || !this.browser.isConnected()) {
            const startedAt = Date.now();
            const browser = await this.launcher.launch({
                executablePath: this.executablePath,
                headless: this.headless,
                chromiumSandbox: !this.isRoot,
                args: chromiumArgs({ isRoot: this.isRoot }),
                handleSIGINT: false,
                handleSIGTERM: false,
                handleSIGHUP: false,
            });
            browser.on('disconnected', () => {
                if (this.browser === browser) {
                    this.browser = null;
                    this.context = null;
                    this.currentPage = null;
                    this.log?.warn('browser went away');
                }
            });
            this.browser = browser;
            this.context = null;
            this.log?.info('browser launched', { version: browser.version(), ms: Date.now() - startedAt });
        }
        if (!this.context) {
            this.context = await this.browser.newContext();
            this.context.setDefaultTimeout(this.actionTimeoutMs);
            this.context.setDefaultNavigationTimeout(NAVIGATION_TIMEOUT_MS);
        }
        this.currentPage = await this.context.newPage();
        return this.currentPage;
    }

    // A page stuck in a script is dropped; the next request gets a fresh one.
    async discardPage(page) {
        if (this.currentPage === page) this.currentPage = null;
        await withTimeout(page.close({ runBeforeUnload: false }), 5_000, 'close').catch(() => {});
    }

    async evaluateBounded(page, work, limitMs = this.scriptTimeoutMs) {
        try {
            return await withTimeout(work(), limitMs, `Script did not finish within ${limitMs} ms`);
        } catch (error) {
            if (error.timedOut) await this.discardPage(page);
            throw error;
        }
    }

    async navigate(url) {
        const page = await this.page();
        let response;
        try {
            response = await page.goto(url, { waitUntil: 'load', timeout: NAVIGATION_TIMEOUT_MS });
        } catch (error) {
            throw Object.assign(new Error(firstLine(error.message)), { category: 'navigation' });
        }
        return { url: page.url(), title: await page.title(), status: response ? response.status() : 0 };
    }

    async snapshot(mode) {
        const page = await this.page();
        if (mode === 'dom') {
            const read = () => page.evaluate(domOutline, DOM_OUTLINE_LIMIT);
            return { content: await this.evaluateBounded(page, read, Math.min(this.scriptTimeoutMs, READ_TIMEOUT_MS)) };
        }
        return { content: await page.locator('body').ariaSnapshot() };
    }

    async screenshot() {
        const page = await this.page();
        await fs.mkdir(this.screenshotDir, { recursive: true, mode: 0o700 });
        const stamp = new Date().toISOString().replace(/[:.]/g, '-');
        const filePath = path.join(this.screenshotDir, `screenshot-${stamp}-${++this.screenshotCount}.png`);
        await page.screenshot({ path: filePath, fullPage: true, timeout: SCREENSHOT_TIMEOUT_MS });
        return { filePath };
    }

    async extract(url) {
        const { title, url: finalUrl } = await this.navigate(url);
        const page = await this.page();
        const read = () => page.evaluate(pageToMarkdown);
        const markdown = await this.evaluateBounded(page, read, Math.min(this.scriptTimeoutMs, READ_TIMEOUT_MS));
        return { url: finalUrl, title, markdown };
    }

    // Never throws: a failed action is a result with success false.
    async act(raw) {
        const startedAt = Date.now();
        const type = raw && typeof raw.type === 'string' ? raw.type : undefined;
        try {
            const action = normalizeAction(raw);
            const output = await this.perform(action);
            const result = { success: true, action: { type }, duration: Date.now() - startedAt };
            if (action.type === 'evaluate' && output !== undefined) result.output = output;
            return result;
        } catch (error) {
            return { success: false, action: { type }, duration: Date.now() - startedAt, error: firstLine(error.message) };
        }
    }

    async perform(action) {
        const page = await this.page();
        const target = action.selector === undefined ? undefined : page.locator(action.selector).first();
        const timeout = this.actionTimeoutMs;
        switch (action.type) {
            case 'click':
                return void (await target.click({ timeout }));
            case 'hover':
                return void (await target.hover({ timeout }));
            case 'fill':
                return void (await target.fill(action.value, { timeout }));
            case 'select':
                return void (await target.selectOption(action.value, { timeout }));
            case 'type':
                return void (await target.pressSequentially(action.text, { timeout }));
            case 'press':
                return void (await (target ? target.press(action.key, { timeout }) : page.keyboard.press(action.key)));
            case 'scroll': {
                const delta = action.direction === 'up' ? -action.amount : action.amount;
                if (target) return void (await target.evaluate((el, dy) => el.scrollBy(0, dy), delta, { timeout }));
                return void (await page.evaluate((dy) => window.scrollBy(0, dy), delta));
            }
            case 'wait':
                return void (await page.waitForTimeout(action.ms));
            case 'evaluate':
                return this.evaluateBounded(page, async () => {
                    const handle = await page.evaluateHandle(action.script);
                    try {
                        return jsonSafe(await handle.evaluate(runScript));
                    } finally {
                        await handle.dispose().catch(() => {});
                    }
                });
        }
        return undefined;
    }

    async state() {
        const page = this.currentPage && !this.currentPage.isClosed() ? this.currentPage : null;
        return {
            browserRunning: Boolean(this.browser?.isConnected()),
            headless: this.headless,
            url: page ? page.url() : null,
            title: page ? await withTimeout(page.title(), 2_000, 'title').catch(() => null) : null,
        };
    }

    async close() {
        const browser = this.browser;
        this.browser = null;
        this.context = null;
        this.currentPage = null;
        if (browser) await withTimeout(browser.close(), 10_000, 'close').catch(() => {});
    }
}
