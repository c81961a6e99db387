// The build step of the set-up tests' project. KESTRUNE_TEST_BUILD chooses how it ends:
// "pass" (default), "fail" (exit code 3) or "hang" (never ends by itself).
'use strict';

const mode = process.env.KESTRUNE_TEST_BUILD ?? 'pass';

console.log(`building pid=${process.pid}`);
process.stdout.write('first line\n\nsecond line\r\nthird line\n');
process.stderr.write('a warning on standard error\n');
process.stdout.write('a line without end');

if (mode === 'fail') {
    console.error('\nbuild broke');
    process.exit(3);
}
if (mode === 'hang') {
    console.log('\nwaiting');
    setInterval(() => {}, 60000);
} else {
    console.log('\nbuilt');
}
