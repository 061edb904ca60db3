// An SMPP client application for the tests of the gateway's SMPP server,
// built on the npm smpp package. One connection to 127.0.0.1.
// Usage: node smpp_server_client.js --port N [--tls] [--source ADDRESS]
//
// Commands arrive on stdin and events leave on stdout, one JSON object a
// line. Commands ("cmd"):
//   bind        kind=transmitter|receiver|transceiver, system_id, password,
//               interface_version (default 0x34)
//   submit      tag (echoed), source_addr, destination_addr, data_coding,
//               esm_class, registered_delivery, service_type, hex (the raw
//               short_message: header and data) or text (ASCII), payload_hex
//               (message_payload instead of short_message), tlvs {name: hex
//               text, or a number for the integer parameters}
//   deliver_status  value: the status for the next deliver_sm (default 0)
//   enquire, unbind
//   raw         hex: bytes written to the socket as they stand
//   close       end the connection
// Events ("event"): connected, bind_resp, submit_resp, deliver (every
// field; short_message as hex), enquire_resp, unbind, unbind_resp,
// generic_nack, close, error.
'use strict';
const smpp = require('smpp');
const readline = require('readline');

// Raw values both ways: the package must not re-encode texts or dates.
smpp.PDU.prototype._filter = function () {};

const argv = process.argv.slice(2);
const port = Number(argv[argv.indexOf('--port') + 1]);
const tls = argv.includes('--tls');
const deliverStatus = [];

function emit(event, fields) {
  process.stdout.write(JSON.stringify(Object.assign({ event }, fields || {})) + '\n');
}

function fieldsOf(pdu) {
  const out = { seq: pdu.sequence_number, status: pdu.command_status };
  for (const [key, value] of Object.entries(pdu)) {
    if (key === 'command' || key === 'command_id' || key === 'command_length' ||
        key === 'command_status' || key === 'sequence_number') continue;
    if (typeof value === 'function') continue;
    if (Buffer.isBuffer(value)) {
      out[key] = value.toString('hex').toUpperCase();
    } else if (value && typeof value === 'object' && Buffer.isBuffer(value.message)) {
      out[key] = value.message.toString('hex').toUpperCase();
    } else {
      out[key] = value;
    }
  }
  return out;
}

const options = { host: '127.0.0.1', port };
if (argv.includes('--source')) options.localAddress = argv[argv.indexOf('--source') + 1];
if (tls) {
  options.tls = true;
  options.rejectUnauthorized = false;
}
const session = smpp.connect(options);
session.on(tls ? 'secureConnect' : 'connect', () => emit('connected'));
session.on('close', () => emit('close'));
session.on('error', (e) => emit('error', { message: e.message }));
session.on('deliver_sm', (pdu) => {
  emit('deliver', fieldsOf(pdu));
  const status = deliverStatus.length ? deliverStatus.shift() : 0;
  session.send(pdu.response(status ? { command_status: status } : {}));
});
session.on('enquire_link', (pdu) => session.send(pdu.response()));
session.on('unbind', (pdu) => {
  emit('unbind', fieldsOf(pdu));
  session.send(pdu.response());
});
session.on('generic_nack', (pdu) => emit('generic_nack', fieldsOf(pdu)));

function submitOptions(args) {
  const o = {
    source_addr: args.source_addr || '',
    destination_addr: args.destination_addr || '',
    data_coding: Number(args.data_coding || 0),
    esm_class: Number(args.esm_class || 0),
    registered_delivery: Number(args.registered_delivery || 0),
  };
  if (args.service_type) o.service_type = args.service_type;
  if (args.source_addr_ton !== undefined) o.source_addr_ton = Number(args.source_addr_ton);
  if (args.dest_addr_ton !== undefined) o.dest_addr_ton = Number(args.dest_addr_ton);
  if (args.payload_hex !== undefined) {
    o.message_payload = Buffer.from(args.payload_hex, 'hex');
  } else if (args.hex !== undefined) {
    o.short_message = Buffer.from(args.hex, 'hex');
  } else {
    o.short_message = Buffer.from(args.text || '', 'latin1');
  }
  for (const [name, value] of Object.entries(args.tlvs || {})) {
    o[name] = typeof value === 'number' ? value : Buffer.from(value, 'hex');
  }
  return o;
}

const lines = readline.createInterface({ input: process.stdin });
lines.on('close', () => process.exit(0));
lines.on('line', (line) => {
  if (!line.trim()) return;
  const args = JSON.parse(line);
  switch (args.cmd) {
    case 'bind': {
      const command = 'bind_' + (args.kind || 'transceiver');
      const pdu = new smpp.PDU(command, {
        system_id: args.system_id || '',
        password: args.password || '',
        interface_version: Number(args.interface_version || 0x34),
      });
      session.send(pdu, (resp) => emit('bind_resp', fieldsOf(resp)));
      break;
    }
    case 'submit':
      session.submit_sm(submitOptions(args),
        (resp) => emit('submit_resp', Object.assign({ tag: args.tag }, fieldsOf(resp))));
      break;
    case 'deliver_status':
      deliverStatus.push(Number(args.value));
      break;
    case 'enquire':
      session.enquire_link({}, (resp) => emit('enquire_resp', fieldsOf(resp)));
      break;
    case 'unbind':
      session.unbind({}, (resp) => emit('unbind_resp', fieldsOf(resp)));
      break;
    case 'raw':
      session.socket.write(Buffer.from(args.hex, 'hex'));
      break;
    case 'close':
      session.close();
      break;
    default:
      emit('error', { message: 'unknown command ' + args.cmd });
  }
});
