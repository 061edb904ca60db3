// Independent GSM 7-bit packing for the septet tests: reads one request a
// line on standard input and prints one answer a line, using the 7-bit
// helpers of the node-pdu package.
//   pack <text as UTF-8 hex> <fill bits>          -> packed octets as hex
//   unpack <packed hex> <septets> <fill bits>     -> text as UTF-8 hex
// Fails with a non-zero exit when the package is missing or a line is bad.
'use strict';
const readline = require('readline');
const { Helper } = require('node-pdu').utils;

const rl = readline.createInterface({ input: process.stdin });
const out = [];
rl.on('line', (line) => {
  if (line.trim() === '') return;
  const [op, a, b, c] = line.trim().split(/\s+/);
  if (op === 'pack') {
    const text = Buffer.from(a === '-' ? '' : a, 'hex').toString('utf8');
    out.push(Helper.encode7Bit(text, Number(b)).result.toUpperCase());
  } else if (op === 'unpack') {
    const text = Helper.decode7Bit(a, Number(b), Number(c));
    out.push(Buffer.from(text, 'utf8').toString('hex') || '-');
  } else {
    console.error('bad request: ' + line);
    process.exit(2);
  }
});
rl.on('close', () => {
  process.stdout.write(out.join('\n') + '\n');
});
