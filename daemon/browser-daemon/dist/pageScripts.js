// Functions that run inside the page. Each is sent to the browser as source text, so it must
// not use anything from this module's scope.

// The readable content of the page as Markdown: the main or article element when the page
// has one, otherwise the body; scripts, styles, hidden elements and forms' controls left out.
export function pageToMarkdown() {
    const SKIP = new Set([
        'SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'SVG', 'CANVAS', 'IFRAME', 'OBJECT', 'EMBED',
        'INPUT', 'SELECT', 'TEXTAREA', 'BUTTON', 'HEAD', 'META', 'LINK',
    ]);
    const BLOCK = new Set([
        'P', 'DIV', 'SECTION', 'ARTICLE', 'MAIN', 'HEADER', 'FOOTER', 'ASIDE', 'NAV', 'FORM',
        'FIGURE', 'FIGCAPTION', 'DL', 'DT', 'DD', 'ADDRESS', 'DETAILS', 'SUMMARY', 'BODY',
    ]);

    const isHidden = (el) => {
        if (el.hidden || el.getAttribute('aria-hidden') === 'true') return true;
        const style = getComputedStyle(el);
        return style.display === 'none' || style.visibility === 'hidden';
    };
    const absolute = (url) => {
        try {
            return new URL(url, document.baseURI).href;
        } catch {
            return url;
        }
    };
    const squash = (text) => text.replace(/\s+/g, ' ');
    const escapeCell = (text) => text.replace(/\|/g, '\\|').replace(/\n+/g, ' ').trim();

    function inline(node) {
        if (node.nodeType === Node.TEXT_NODE) return squash(node.textContent);
        if (node.nodeType !== Node.ELEMENT_NODE) return '';
        const el = node;
        if (SKIP.has(el.tagName.toUpperCase()) || isHidden(el)) return '';
        const inner = () => Array.from(el.childNodes).map(inline).join('');
        switch (el.tagName) {
            case 'BR':
                return '\n';
            case 'IMG': {
                const alt = el.getAttribute('alt') || '';
                const src = el.getAttribute('src');
                return src ? `![${alt}](${absolute(src)})` : alt;
            }
            case 'A': {
                const text = inner().trim();
                const href = el.getAttribute('href');
                if (!href || href.startsWith('javascript:') || !text) return text;
                return `[${text}](${absolute(href)})`;
            }
            case 'STRONG':
            case 'B': {
                const text = inner().trim();
                return text ? `**${text}**` : '';
            }
            case 'EM':
            case 'I': {
                const text = inner().trim();
                return text ? `*${text}*` : '';
            }
            case 'CODE':
                return '`' + el.textContent + '`';
            default:
                return inner();
        }
    }

    function list(el, depth) {
        const ordered = el.tagName === 'OL';
        let index = 1;
        const lines = [];
        for (const item of el.children) {
            if (item.tagName !== 'LI' || isHidden(item)) continue;
            const marker = ordered ? `${index++}.` : '-';
            const pad = '  '.repeat(depth);
            const text = [];
            const nested = [];
            for (const child of item.childNodes) {
                if (child.nodeType === Node.ELEMENT_NODE && (child.tagName === 'UL' || child.tagName === 'OL'))
                    nested.push(list(child, depth + 1));
                else text.push(inline(child));
            }
            lines.push(`${pad}${marker} ${text.join('').trim()}`);
            for (const block of nested) if (block) lines.push(block);
        }
        return lines.join('\n');
    }

    function table(el) {
        const rows = Array.from(el.querySelectorAll('tr')).map((tr) =>
            Array.from(tr.children)
                .filter((cell) => cell.tagName === 'TD' || cell.tagName === 'TH')
                .map((cell) => escapeCell(inline(cell))));
        if (rows.length === 0) return '';
        const width = Math.max(...rows.map((r) => r.length));
        const pad = (r) => r.concat(Array(width - r.length).fill(''));
        const lines = [`| ${pad(rows[0]).join(' | ')} |`, `| ${Array(width).fill('---').join(' | ')} |`];
        for (const row of rows.slice(1)) lines.push(`| ${pad(row).join(' | ')} |`);
        return lines.join('\n');
    }

    function blocks(el, out) {
        for (const node of el.childNodes) {
            if (node.nodeType === Node.TEXT_NODE) {
                const text = squash(node.textContent);
                if (text.trim()) out.push({ inline: text });
                continue;
            }
            if (node.nodeType !== Node.ELEMENT_NODE) continue;
            const child = node;
            const tag = child.tagName;
            if (SKIP.has(tag.toUpperCase()) || isHidden(child)) continue;
            if (/^H[1-6]$/.test(tag)) {
                const text = inline(child).trim();
                if (text) out.push({ block: `${'#'.repeat(Number(tag[1]))} ${text}` });
            } else if (tag === 'UL' || tag === 'OL') {
                const text = list(child, 0);
                if (text) out.push({ block: text });
            } else if (tag === 'PRE') {
                out.push({ block: '```\n' + child.textContent.replace(/\n$/, '') + '\n```' });
            } else if (tag === 'BLOCKQUOTE') {
                const inner = [];
                blocks(child, inner);
                const text = join(inner);
                if (text) out.push({ block: text.split('\n').map((line) => `> ${line}`).join('\n') });
            } else if (tag === 'TABLE') {
                const text = table(child);
                if (text) out.push({ block: text });
            } else if (tag === 'HR') {
                out.push({ block: '---' });
            } else if (BLOCK.has(tag) || getComputedStyle(child).display.startsWith('block')) {
                const inner = [];
                blocks(child, inner);
                out.push({ break: true }, ...inner, { break: true });
            } else {
                const text = inline(child);
                if (text.trim()) out.push({ inline: text });
            }
        }
    }

    // Runs of inline pieces become paragraphs; blocks stand alone, one blank line apart.
    function join(items) {
        const paragraphs = [];
        let current = '';
        const flush = () => {
            const text = current.replace(/[ \t]+\n/g, '\n').replace(/\n[ \t]+/g, '\n').replace(/ {2,}/g, ' ').trim();
            if (text) paragraphs.push(text);
            current = '';
        };
        for (const item of items) {
            if (item.inline !== undefined) current += item.inline;
            else {
                flush();
                if (item.block) paragraphs.push(item.block);
            }
        }
        flush();
        return paragraphs.join('\n\n');
    }

    const mains = document.querySelectorAll('main, [role="main"]');
    const articles = document.querySelectorAll('article');
    const root = mains.length === 1 ? mains[0] : articles.length === 1 ? articles[0] : document.body;
    if (!root) return '';
    const items = [];
    blocks(root, items);
    const title = document.title.trim();
    const body = join(items);
    const heading = title && !body.startsWith('# ') ? `# ${title}\n\n` : '';
    return heading + body;
}

// A compact outline of the page's visible interactive and landmark elements, one per line,
// each with a CSS selector that finds it.
export function domOutline(limit) {
    const INTERESTING = 'a[href], button, input, select, textarea, [role], [onclick], [contenteditable="true"], h1, h2, h3, h4, h5, h6, label, form, img[alt]';
    const cssEscape = (text) => (window.CSS && CSS.escape ? CSS.escape(text) : text.replace(/[^\w-]/g, '\\$&'));

    function selectorFor(el) {
        if (el.id && document.querySelectorAll('#' + cssEscape(el.id)).length === 1) return '#' + cssEscape(el.id);
        const parts = [];
        let node = el;
        while (node && node.nodeType === Node.ELEMENT_NODE && node !== document.documentElement) {
            if (node.id && document.querySelectorAll('#' + cssEscape(node.id)).length === 1) {
                parts.unshift('#' + cssEscape(node.id));
                break;
            }
            let part = node.tagName.toLowerCase();
            const parent = node.parentElement;
            if (parent) {
                const same = Array.from(parent.children).filter((c) => c.tagName === node.tagName);
                if (same.length > 1) part += `:nth-of-type(${same.indexOf(node) + 1})`;
            }
            parts.unshift(part);
            node = parent;
        }
        return parts.join(' > ');
    }

    const visible = (el) => {
        const rect = el.getBoundingClientRect();
        const style = getComputedStyle(el);
        return rect.width > 0 && rect.height > 0 && style.visibility !== 'hidden' && style.display !== 'none';
    };

    const lines = [];
    for (const el of document.querySelectorAll(INTERESTING)) {
        if (lines.length >= limit) {
            lines.push(`… (more than ${limit} elements)`);
            break;
        }
        if (!visible(el)) continue;
        const tag = el.tagName.toLowerCase();
        const attrs = [];
        for (const name of ['type', 'name', 'role', 'href', 'placeholder', 'aria-label', 'alt']) {
            const value = el.getAttribute(name);
            if (value) attrs.push(`${name}="${value.slice(0, 80)}"`);
        }
        // What the user typed into a field stays out of the outline.
        const typed = tag === 'input' || tag === 'textarea';
        const text = typed ? '' : (el.innerText || '').replace(/\s+/g, ' ').trim().slice(0, 80);
        lines.push(`${selectorFor(el)}  <${tag}${attrs.length ? ' ' + attrs.join(' ') : ''}>${text ? ' ' + JSON.stringify(text) : ''}`);
    }
    return lines.join('\n');
}

// Runs the model's script: an expression, or a function that is then called; awaits a promise.
export async function runScript(value) {
    return typeof value === 'function' ? await value() : await value;
}
