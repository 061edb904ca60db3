// Line protocol shared by the SMPP test peers (smsc_sim.js, esme_sim.js):
// commands arrive on stdin and events leave on stdout, one per line, as a
// word followed by key=value items; values are URI-encoded, so a line never
// holds a blank or a line break inside a value. PDU fields are written raw:
// C-octet strings as text, short_message and buffers as uppercase hex,
// optional parameters as "tlv.<name>" (or "tlv.<tag in hex>" for tags the
// package does not know).
'use strict';
const smpp = require('smpp');
const readline = require('readline');

// Raw values in both directions: no text encoding, no date conversion.
smpp.PDU.prototype._filter = function () {};

function hex(buffer) {
  return Buffer.from(buffer).toString('hex').toUpperCase();
}

function emit(word, fields) {
  let line = word;
  for (const [key, value] of Object.entries(fields || {})) {
    line += ' ' + key + '=' + encodeURIComponent(String(value));
  }
  process.stdout.write(line + '\n');
}

function parse(line) {
  const parts = line.trim().split(/\s+/).filter(Boolean);
  const args = {};
  for (const item of parts.slice(1)) {
    const eq = item.indexOf('=');
    if (eq > 0) args[item.slice(0, eq)] = decodeURIComponent(item.slice(eq + 1));
  }
  return { word: parts[0] || '', args };
}

function onCommands(handler) {
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    const { word, args } = parse(line);
    if (word) handler(word, args);
  });
  lines.on('close', () => process.exit(0));
}

// Every field the package read, for an event line.
function fieldsOf(pdu) {
  const out = { seq: pdu.sequence_number, status: pdu.command_status };
  const params = (smpp.commands[pdu.command] || {}).params || {};
  for (const key of Object.keys(params)) {
    if (!(key in pdu)) continue;
    const value = pdu[key];
    out[key] = Buffer.isBuffer(value) ? hex(value) : value;
  }
  for (const key of Object.keys(pdu)) {
    if (key in params) continue;
    if (/^\d+$/.test(key)) {
      out['tlv.' + Number(key).toString(16).toUpperCase().padStart(4, '0')] = hex(pdu[key]);
    } else if (key in smpp.tlvs) {
      const value = pdu[key];
      out['tlv.' + key] = Buffer.isBuffer(value) ? hex(value) : value;
    }
  }
  return out;
}

// PDU options from command arguments: numbers for integer fields, buffers
// from hex for short_message and buffer parameters, text otherwise.
function optionsFrom(command, args) {
  const params = (smpp.commands[command] || {}).params || {};
  const options = {};
  for (const [key, value] of Object.entries(args)) {
    const def = params[key] || smpp.tlvs[key];
    if (!def) continue;
    const type = def.type;
    if (key === 'short_message' || key === 'message_payload' ||
        type === smpp.types.buffer || type === smpp.types.tlv.buffer) {
      options[key] = Buffer.from(value, 'hex');
    } else if (type === smpp.types.cstring || type === smpp.types.tlv.cstring ||
               type === smpp.types.string || type === smpp.types.tlv.string) {
      options[key] = value;
    } else {
      options[key] = Number(value);
    }
  }
  return options;
}

module.exports = { smpp, emit, onCommands, fieldsOf, optionsFrom, hex };
