// Independent reading and writing of SMS PDUs for the modem PDU tests,
// through the node-pdu package. One request a line on standard input, one
// answer a line on standard output:
//   parse <pdu hex>              -> JSON: kind, address, type, mr, dcs, pid,
//                                   text (UTF-8 as hex), parts (concatenation)
//   deliver <address> <text hex> -> the SMS-DELIVER PDUs node-pdu makes for
//                                   the UTF-8 text, comma-separated
// Fails with a non-zero exit when the package is missing or a line is bad.
'use strict';
const readline = require('readline');
const pdu = require('node-pdu');

const rl = readline.createInterface({ input: process.stdin });
const out = [];
rl.on('line', (line) => {
  if (line.trim() === '') return;
  const [op, a, b] = line.trim().split(/\s+/);
  if (op === 'parse') {
    const p = pdu.parse(a);
    const parts = (p.getParts ? p.getParts() : []).map((part) =>
      part.header ? part.header.toJSON() : null);
    out.push(JSON.stringify({
      kind: p.constructor.name === 'R' ? 'Submit' : p.constructor.name,
      address: p.address.phone,
      type: p.type.getValue(),
      mr: p.messageReference,
      dcs: p.dataCodingScheme.getValue(),
      pid: p.protocolIdentifier.getValue(),
      text: Buffer.from(p.data ? p.data.getText() : '', 'utf8').toString('hex').toUpperCase(),
      parts,
    }));
  } else if (op === 'deliver') {
    const text = Buffer.from(b === '-' ? '' : b, 'hex').toString('utf8');
    const d = new pdu.Deliver(a, text);
    out.push(d.getPartStrings().join(','));
  } else {
    console.error('bad request: ' + line);
    process.exit(2);
  }
});
rl.on('close', () => {
  process.stdout.write(out.join('\n') + '\n');
});
