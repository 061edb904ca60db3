// A small ESME (SMPP client) on loopback for the tests of the engine's
// server side, built on the npm smpp package.
// Usage: node esme_sim.js --port N    (connects to 127.0.0.1:N)
// Prints "connected" once connected.
//
// Events (stdout): bind_resp, submit_resp, deliver (a deliver_sm with its
// fields), enquire_link, enquire_resp, unbind, unbind_resp, generic_nack,
// close, error (smpp_sim_lines.js).
// Commands (stdin):
//   bind command=bind_transceiver system_id=S password=P interface_version=52
//   submit <submit_sm fields>     report the submit_sm_resp
//   deliver_status value=N        answer the next deliver_sm with status N
//   enquire, unbind               send and report the response
//   raw hex=H                     write bytes as they stand
//   close                         end the connection
'use strict';
const { smpp, emit, onCommands, fieldsOf, optionsFrom } = require('./smpp_sim_lines');

const argv = process.argv.slice(2);
const port = Number(argv[argv.indexOf('--port') + 1]);
let deliverStatus = [];

const session = smpp.connect({ host: '127.0.0.1', port }, () => emit('connected'));
session.on('close', () => emit('close'));
session.on('error', (e) => emit('error', { message: e.message }));
session.on('deliver_sm', (pdu) => {
  emit('deliver', fieldsOf(pdu));
  const status = deliverStatus.length ? deliverStatus.shift() : 0;
  session.send(pdu.response(status ? { command_status: status } : {}));
});
session.on('enquire_link', (pdu) => {
  emit('enquire_link', fieldsOf(pdu));
  session.send(pdu.response());
});
session.on('unbind', (pdu) => {
  emit('unbind', fieldsOf(pdu));
  session.send(pdu.response());
});
session.on('generic_nack', (pdu) => emit('generic_nack', fieldsOf(pdu)));

onCommands((word, args) => {
  switch (word) {
    case 'bind': {
      const command = args.command || 'bind_transceiver';
      delete args.command;
      session.send(new smpp.PDU(command, optionsFrom(command, args)),
        (resp) => emit('bind_resp', fieldsOf(resp)));
      break;
    }
    case 'submit':
      session.submit_sm(optionsFrom('submit_sm', args), (resp) => emit('submit_resp', fieldsOf(resp)));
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
      emit('error', { message: 'unknown command ' + word });
  }
  emit('done', { command: word });
});
