// Decodes SMPP PDUs with the npm smpp package, as an independent judge of
// the bytes our codec writes. Reads one PDU per line of stdin as
// hexadecimal; writes one JSON object per line: the package's command name,
// header fields and every body field and optional parameter it read, raw
// (byte values as uppercase hexadecimal, texts as they stand).
'use strict';
const smpp = require('smpp');
const readline = require('readline');

// Keep the wire values: the package's decode filters would turn
// short_message into text and times into dates.
smpp.PDU.prototype._filter = function () {};

function plain(value) {
  if (Buffer.isBuffer(value)) return value.toString('hex').toUpperCase();
  if (Array.isArray(value)) return value.map(plain);
  return value;
}

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const hex = line.trim();
  if (!hex) return;
  let out;
  try {
    const pdu = smpp.PDU.fromBuffer(Buffer.from(hex, 'hex'));
    if (!pdu) {
      out = { error: 'incomplete PDU' };
    } else {
      out = {};
      for (const key of Object.keys(pdu)) out[key] = plain(pdu[key]);
    }
  } catch (e) {
    out = { error: String(e.message || e) };
  }
  process.stdout.write(JSON.stringify(out) + '\n');
});
