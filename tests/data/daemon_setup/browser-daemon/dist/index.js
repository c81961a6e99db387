// The daemon of the set-up tests' project: it only stays alive until it is stopped.
'use strict';

console.log('fixture daemon running');
setInterval(() => {}, 60000);
