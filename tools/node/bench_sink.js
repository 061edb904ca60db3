// The sink SMSC of the benchmarks (bench/e2e, bench/crash), on the npm smpp
// package: it accepts any bind and answers every submit_sm at once with a
// fresh message id. It keeps, per distinct short message, how often it came,
// so a run can tell lost and doubled messages apart; the texts the benchmark
// sends are unique per request.
//
// Usage: node bench_sink.js [--port N]   (0 or absent: a free port)
// Prints "listening port=N" once it listens. Commands on stdin, one a line,
// each answered by one line on stdout:
//   stats [prefix=P]  -> "stats submits=N distinct=D doubled=K first=T last=T
//                         binds=B" (T: wall-clock milliseconds with fraction,
//                         of the first and last submit_sm since the last reset);
//                         with a prefix, only texts that begin with it count
//                         (the letters before the digits of a benchmark text)
//   reset             -> "reset": forget everything counted so far
//   dump path=FILE    -> "dumped path=FILE": one line per distinct text,
//                         "<count> <text>", written to FILE
// The sink ends when stdin closes.
'use strict';
const fs = require('fs');
const { performance } = require('perf_hooks');
const smpp = require('smpp');

// Raw values: short_message stays a Buffer, no text decoding per submit.
smpp.PDU.prototype._filter = function () {};

const argv = process.argv.slice(2);
const portIndex = argv.indexOf('--port');
const port = portIndex >= 0 ? Number(argv[portIndex + 1]) || 0 : 0;

let counts = new Map();
let submits = 0;
let doubled = 0;
let first = 0;
let last = 0;
let binds = 0;
// The same figures per text prefix (leading letters), for phases of a run.
let byPrefix = new Map();

function prefixOf(text) {
  const m = /^[A-Za-z]*/.exec(text);
  return m[0];
}
let nextId = 1;

function now() {
  return performance.timeOrigin + performance.now();
}

function textOf(pdu) {
  let body = pdu.short_message;
  if (body && body.message !== undefined) body = body.message;
  if ((!body || body.length === 0) && pdu.message_payload) body = pdu.message_payload;
  if (!body) return '';
  return Buffer.isBuffer(body) ? body.toString('latin1') : String(body);
}

const server = smpp.createServer((session) => {
  session.on('error', () => {});
  for (const command of ['bind_transmitter', 'bind_receiver', 'bind_transceiver']) {
    session.on(command, (pdu) => {
      binds++;
      session.send(pdu.response({ system_id: 'BENCHSINK' }));
    });
  }
  session.on('submit_sm', (pdu) => {
    const t = now();
    if (submits === 0) first = t;
    last = t;
    submits++;
    const text = textOf(pdu);
    const seen = counts.get(text) || 0;
    if (seen > 0) doubled++;
    counts.set(text, seen + 1);
    const key = prefixOf(text);
    let p = byPrefix.get(key);
    if (!p) {
      p = { submits: 0, distinct: 0, doubled: 0, first: t, last: t };
      byPrefix.set(key, p);
    }
    p.submits++;
    if (seen > 0) p.doubled++;
    else p.distinct++;
    p.last = t;
    session.send(pdu.response({ message_id: 'B' + (nextId++).toString(16) }));
  });
  session.on('enquire_link', (pdu) => session.send(pdu.response()));
  session.on('unbind', (pdu) => session.send(pdu.response()));
});

function say(line) {
  process.stdout.write(line + '\n');
}

const readline = require('readline');
const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const parts = line.trim().split(/\s+/);
  const word = parts[0];
  const args = {};
  for (const item of parts.slice(1)) {
    const eq = item.indexOf('=');
    if (eq > 0) args[item.slice(0, eq)] = item.slice(eq + 1);
  }
  if (word === 'stats' && args.prefix !== undefined) {
    const p = byPrefix.get(args.prefix) || { submits: 0, distinct: 0, doubled: 0, first: 0, last: 0 };
    say(`stats submits=${p.submits} distinct=${p.distinct} doubled=${p.doubled} ` +
        `first=${p.first.toFixed(3)} last=${p.last.toFixed(3)} binds=${binds}`);
  } else if (word === 'stats') {
    say(`stats submits=${submits} distinct=${counts.size} doubled=${doubled} ` +
        `first=${first.toFixed(3)} last=${last.toFixed(3)} binds=${binds}`);
  } else if (word === 'reset') {
    counts = new Map();
    byPrefix = new Map();
    submits = 0;
    doubled = 0;
    first = 0;
    last = 0;
    say('reset');
  } else if (word === 'dump') {
    const out = [];
    for (const [text, count] of counts) out.push(`${count} ${text}`);
    fs.writeFileSync(args.path, out.join('\n') + (out.length ? '\n' : ''));
    say(`dumped path=${args.path}`);
  } else if (word) {
    say(`error unknown=${word}`);
  }
});
lines.on('close', () => process.exit(0));

server.listen(port, '127.0.0.1', () => say(`listening port=${server.address().port}`));
