// The daemon's log goes to standard output, which the application sends to its log file.
// Callers pass only fields that are safe to keep on disk: never typed text, fill values,
// scripts or the token.

export function createLogger({ pretty = true, write = (line) => process.stdout.write(line + '\n') } = {}) {
    const emit = (level, message, fields = {}) => {
        const time = new Date().toISOString();
        if (pretty) {
            const extra = Object.entries(fields)
                .filter(([, value]) => value !== undefined)
                .map(([key, value]) => `${key}=${value}`)
                .join(' ');
            write(`${time} ${level.toUpperCase().padEnd(5)} ${message}${extra ? ' ' + extra : ''}`);
        } else {
            write(JSON.stringify({ time, level, message, ...fields }));
        }
    };
    return {
        info: (message, fields) => emit('info', message, fields),
        warn: (message, fields) => emit('warn', message, fields),
        error: (message, fields) => emit('error', message, fields),
    };
}
