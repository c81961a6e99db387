import http from 'node:http';

// One HTTP request with full control over the headers (Host included).
export function request(port, { method = 'GET', path = '/', headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
        const req = http.request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
            const chunks = [];
            res.on('data', (chunk) => chunks.push(chunk));
            res.on('end', () => {
                const text = Buffer.concat(chunks).toString('utf8');
                let json;
                try {
                    json = JSON.parse(text);
                } catch {
                    json = undefined;
                }
                resolve({ status: res.statusCode, headers: res.headers, text, json });
            });
        });
        req.on('error', reject);
        if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
        req.end();
    });
}

export function memoryLog() {
    const lines = [];
    const log = {};
    for (const level of ['info', 'warn', 'error'])
        log[level] = (message, fields = {}) => lines.push(JSON.stringify({ level, message, ...fields }));
    return { log, lines };
}
