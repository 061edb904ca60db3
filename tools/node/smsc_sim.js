// A small SMSC on loopback for the SMPP engine's tests and benchmark, built
// on the npm smpp package. Usage: node smsc_sim.js [--port N] [--sink]
// Prints "listening port=N" once it listens (port 0 picks a free one).
//
// Events (stdout): bind, submit, deliver_resp, enquire_link, enquire_resp,
// unbind, unbind_resp, generic_nack, pdu (anything else), close, error;
// each with the PDU's fields (smpp_sim_lines.js).
// Commands (stdin), each acting on every bound session:
//   bind_status value=N          status of the bind responses (default 0)
//   status value=N count=K       answer the next K submits with status N
//   hold count=K order=3,1,2     keep the next K submit responses, then send
//                                them in the given order (1-based)
//   silent count=K               never answer the next K submits
//   mute on=1|0                  answer no submit and no enquire_link while on
//   delay ms=N                   answer each later submit N ms late (0: at once)
//   deliver <deliver_sm fields>  send a deliver_sm (short_message and buffer
//                                parameters as hex), report its response
//   enquire                      send enquire_link, report the response
//   unbind                       send unbind, report the response
//   raw hex=H                    write bytes as they stand
//   drop                         destroy the connections at once
//   answered                     report every message id given in a submit
//                                response so far ("answered ids=ID1,ID2,...")
// --sink: no events per submit (benchmark); prints "count submits=N" on the
// command "count".
'use strict';
const { smpp, emit, onCommands, fieldsOf, optionsFrom } = require('./smpp_sim_lines');

const argv = process.argv.slice(2);
const port = Number(argv[argv.indexOf('--port') + 1] || 0) || 0;
const sink = argv.includes('--sink');

const sessions = new Set();
let bindStatus = 0;
let statusPlan = [];     // statuses for the next submits
let silentLeft = 0;
let muted = false;
let delayMs = 0;         // how late each submit is answered
let hold = null;         // { count, order, kept: [] }
let nextId = 1;
let submits = 0;
const answered = [];     // the message ids of the accepting responses, in order

function answerSubmit(session, pdu) {
  submits++;
  if (!sink) emit('submit', fieldsOf(pdu));
  if (muted) return;
  if (silentLeft > 0) {
    silentLeft--;
    return;
  }
  const status = statusPlan.length ? statusPlan.shift() : 0;
  let resp;
  if (status === 0) {
    const id = 'ID' + (nextId++);
    answered.push(id);
    resp = pdu.response({ message_id: id });
  } else {
    resp = pdu.response({ command_status: status });
  }
  if (delayMs > 0) {
    setTimeout(() => session.send(resp), delayMs);
    return;
  }
  if (hold) {
    hold.kept.push(resp);
    if (hold.kept.length === hold.count) {
      const { order, kept } = hold;
      hold = null;
      for (const n of order) session.send(kept[n - 1]);
    }
    return;
  }
  session.send(resp);
}

const server = smpp.createServer((session) => {
  sessions.add(session);
  session.on('close', () => {
    sessions.delete(session);
    emit('close');
  });
  session.on('error', (e) => emit('error', { message: e.message }));
  for (const command of ['bind_transmitter', 'bind_receiver', 'bind_transceiver']) {
    session.on(command, (pdu) => {
      emit('bind', Object.assign({ command }, fieldsOf(pdu)));
      const options = { system_id: 'SIMSMSC' };
      if (bindStatus) options.command_status = bindStatus;
      else if (pdu.interface_version >= 0x34) options.sc_interface_version = 0x34;
      session.send(pdu.response(options));
    });
  }
  session.on('submit_sm', (pdu) => answerSubmit(session, pdu));
  session.on('enquire_link', (pdu) => {
    emit('enquire_link', fieldsOf(pdu));
    if (!muted) session.send(pdu.response());
  });
  session.on('unbind', (pdu) => {
    emit('unbind', fieldsOf(pdu));
    session.send(pdu.response());
  });
  session.on('generic_nack', (pdu) => emit('generic_nack', fieldsOf(pdu)));
  session.on('pdu', (pdu) => {
    const known = ['bind_transmitter', 'bind_receiver', 'bind_transceiver', 'submit_sm',
      'enquire_link', 'unbind', 'generic_nack'];
    if (!known.includes(pdu.command) && !pdu.isResponse()) {
      emit('pdu', Object.assign({ command: pdu.command }, fieldsOf(pdu)));
    }
  });
});

function eachSession(fn) {
  for (const session of sessions) fn(session);
}

onCommands((word, args) => {
  switch (word) {
    case 'bind_status':
      bindStatus = Number(args.value);
      break;
    case 'status':
      for (let i = 0; i < Number(args.count || 1); i++) statusPlan.push(Number(args.value));
      break;
    case 'hold':
      hold = { count: Number(args.count), order: args.order.split(',').map(Number), kept: [] };
      break;
    case 'silent':
      silentLeft = Number(args.count || 1);
      break;
    case 'mute':
      muted = args.on !== '0';
      break;
    case 'delay':
      delayMs = Number(args.ms || 0);
      break;
    case 'deliver':
      eachSession((session) => {
        session.deliver_sm(optionsFrom('deliver_sm', args), (resp) => {
          emit('deliver_resp', fieldsOf(resp));
        });
      });
      break;
    case 'enquire':
      eachSession((session) => session.enquire_link({}, (resp) => emit('enquire_resp', fieldsOf(resp))));
      break;
    case 'unbind':
      eachSession((session) => session.unbind({}, (resp) => emit('unbind_resp', fieldsOf(resp))));
      break;
    case 'raw':
      eachSession((session) => session.socket.write(Buffer.from(args.hex, 'hex')));
      break;
    case 'drop':
      eachSession((session) => session.destroy());
      break;
    case 'answered':
      emit('answered', { ids: answered.join(',') });
      break;
    case 'count':
      emit('count', { submits });
      break;
    default:
      emit('error', { message: 'unknown command ' + word });
  }
  emit('done', { command: word });
});

server.listen(port, '127.0.0.1', () => emit('listening', { port: server.address().port }));
