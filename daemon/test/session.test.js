// The browser session against Debian's Chromium and pages served from 127.0.0.1.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

import { BrowserSession, chromiumArgs, normalizeAction } from '../browser-daemon/dist/session.js';
import { memoryLog } from './helpers.js';

const ARTICLE = `<!doctype html><html><head><title>Field notes</title><style>.x{color:red}</style></head>
<body><nav><a href="/home">Home</a></nav>
<main>
<h1>Kestrels</h1>
<p>The <strong>kestrel</strong> hovers <em>in place</em> over <a href="/fields?a=1">open fields</a>.</p>
<h2>Diet</h2>
<ul><li>voles</li><li>insects<ol><li>beetles</li><li>grasshoppers</li></ol></li></ul>
<table><tr><th>Name</th><th>Span | cm</th></tr><tr><td>Common</td><td>75</td></tr></table>
<pre>wings: pointed
tail: long</pre>
<blockquote>Seen at dawn.</blockquote>
<p hidden>hidden text</p><div style="display:none">invisible text</div>
<script>document.write('')</script>
<p>Inline <code>code()</code> and an <img src="/k.png" alt="kestrel photo"></p>
<label>Password <input id="pw" type="password"></label>
</main></body></html>`;

// Lists this process's Chromium children, so a test can see that none is left behind.
function chromiumChildren() {
    const children = [];
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            const state = fields[0];
            if (Number(fields[1]) === process.pid && state !== 'Z' && stat.includes('chrom')) children.push(Number(entry));
        } catch {
            // the process ended while we looked
        }
    }
    return children;
}

test('normalizeAction fills the defaults and refuses bad actions', () => {
    const cases = [
        [{ type: 'press' }, { type: 'press', key: 'Enter', selector: undefined }],
        [{ type: 'scroll' }, { type: 'scroll', selector: undefined, direction: 'down', amount: 300 }],
        [{ type: 'scroll', direction: 'UP', amount: 50 }, { type: 'scroll', selector: undefined, direction: 'down', amount: 50 }],
        [{ type: 'fill', selector: '#a' }, { type: 'fill', selector: '#a', value: '' }],
        [{ type: 'wait' }, { type: 'wait', ms: 1000 }],
    ];
    for (const [input, expected] of cases) assert.deepEqual(normalizeAction(input), expected);
    for (const bad of [null, [], {}, { type: 'click' }, { type: 'evaluate', script: '' }, { type: 'wait', ms: -1 },
        { type: 'wait', ms: 3_600_000 }, { type: 'scroll', amount: 'x' }, { type: 'launch' }])
        assert.throws(() => normalizeAction(bad), undefined, JSON.stringify(bad));
});

test('chromium runs without the sandbox only as root', () => {
    assert.ok(chromiumArgs({ isRoot: true }).includes('--no-sandbox'));
    assert.ok(!chromiumArgs({ isRoot: false }).includes('--no-sandbox'));
    assert.ok(chromiumArgs({ isRoot: false }).includes('--disable-quic'));
});

describe('browser session on Chromium', () => {
    let site;
    let base;
    let session;
    let shots;

    before(async () => {
        site = http.createServer((req, res) => {
            if (req.url === '/article') {
                res.writeHead(200, { 'Content-Type': 'text/html' });
                res.end(ARTICLE);
            } else {
                res.writeHead(404, { 'Content-Type': 'text/plain' });
                res.end('missing');
            }
        });
        await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
        base = `http://127.0.0.1:${site.address().port}`;
        shots = fs.mkdtempSync(path.join(os.tmpdir(), 'daemon-shots-'));
        session = new BrowserSession({
            launcher: chromium,
            screenshotDir: path.join(shots, 'sub'),
            isRoot: process.getuid?.() === 0,
            log: memoryLog().log,
            scriptTimeoutMs: 20_000,
            actionTimeoutMs: 20_000,
        });
    });

    after(async () => {
        await session.close();
        site.close();
        fs.rmSync(shots, { recursive: true, force: true });
    });

    test('extract turns the main content into Markdown', async () => {
        const { markdown, title, url } = await session.extract(`${base}/article`);
        assert.equal(title, 'Field notes');
        assert.equal(url, `${base}/article`);
        const expected = [
            '# Kestrels',
            `The **kestrel** hovers *in place* over [open fields](${base}/fields?a=1).`,
            '## Diet',
            '- voles\n- insects\n  1. beetles\n  2. grasshoppers',
            '| Name | Span \\| cm |\n| --- | --- |\n| Common | 75 |',
            '```\nwings: pointed\ntail: long\n```',
            '> Seen at dawn.',
            `Inline \`code()\` and an ![kestrel photo](${base}/k.png)`,
        ];
        for (const part of expected) assert.ok(markdown.includes(part), `missing ${JSON.stringify(part)} in\n${markdown}`);
        for (const absent of ['Home', 'hidden text', 'invisible text', 'color:red', 'document.write'])
            assert.ok(!markdown.includes(absent), `unexpected ${absent}`);
    });

    test('navigate reports the status; both snapshot modes describe the page', async () => {
        const missing = await session.navigate(`${base}/nothing`);
        assert.equal(missing.status, 404);
        const page = await session.navigate(`${base}/article`);
        assert.deepEqual(page, { url: `${base}/article`, title: 'Field notes', status: 200 });
        const fill = await session.act({ type: 'fill', selector: '#pw', value: 's3cret-typed' });
        assert.equal(fill.success, true);
        const aria = await session.snapshot('aria');
        assert.match(aria.content, /heading "Kestrels" \[level=1\]/);
        const dom = await session.snapshot('dom');
        assert.match(dom.content, /#pw {2}<input type="password">/);
        assert.ok(!dom.content.includes('s3cret-typed'), 'the outline leaves field values out');
    });

    test('act reports each action with its duration, output or error', async () => {
        await session.navigate(`${base}/article`);
        const evaluate = await session.act({ type: 'evaluate', script: 'document.title' });
        assert.equal(evaluate.success, true);
        assert.equal(evaluate.output, 'Field notes');
        assert.equal(typeof evaluate.duration, 'number');
        assert.deepEqual((await session.act({ type: 'evaluate', script: '() => [1, {a: 2}]' })).output, [1, { a: 2 }]);
        assert.ok(!('output' in (await session.act({ type: 'evaluate', script: 'undefined' }))));
        const failed = await session.act({ type: 'evaluate', script: 'throw new Error("boom")' });
        assert.equal(failed.success, false);
        assert.match(failed.error, /boom/);
        session.actionTimeoutMs = 300;
        const missing = await session.act({ type: 'click', selector: '#nowhere' });
        session.actionTimeoutMs = 20_000;
        assert.equal(missing.success, false);
        assert.deepEqual(missing.action, { type: 'click' });
        assert.match(missing.error, /Timeout/);
        const unknown = await session.act({ type: 'dance' });
        assert.equal(unknown.success, false);
        assert.equal(unknown.error, 'Unknown action type: dance');
    });

    test('a script that never ends is stopped and the next request gets a fresh page', async () => {
        await session.navigate(`${base}/article`);
        session.scriptTimeoutMs = 1000;
        const stuck = await session.act({ type: 'evaluate', script: 'while (true) {}' });
        session.scriptTimeoutMs = 20_000;
        assert.equal(stuck.success, false);
        assert.match(stuck.error, /did not finish/);
        const next = await session.act({ type: 'evaluate', script: '1 + 1' });
        assert.equal(next.output, 2);
    });

    test('screenshot writes a PNG in a private folder', async () => {
        await session.navigate(`${base}/article`);
        const { filePath } = await session.screenshot();
        assert.ok(filePath.startsWith(path.join(shots, 'sub')));
        assert.deepEqual([...fs.readFileSync(filePath).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
        assert.equal(fs.statSync(path.dirname(filePath)).mode & 0o777, 0o700);
    });

    test('close leaves no Chromium behind', async () => {
        await session.navigate(`${base}/article`);
        assert.ok(chromiumChildren().length > 0);
        await session.close();
        const deadline = Date.now() + 10_000;
        while (chromiumChildren().length > 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
        assert.deepEqual(chromiumChildren(), []);
        assert.equal((await session.state()).browserRunning, false);
    });
});
