// Many SMPP client applications at once against the gateway's SMPP server,
// for its bounded load test and the power-cut runs of bench/crash, built on
// the npm smpp package.
// Usage: node smpp_server_load.js --port N --clients C --messages M
//          --window W --accounts a,b,... --password P
//          [--prefix P] [--rate R] [--reconnect] [--max-seconds S]
// Client i binds as transmitter with account i mod the account count, then
// submits M messages to "447<client:4><message:4>" with at most W awaiting
// their response. The text is "client <i> message <n>", or with --prefix
// "<P><i:3><n:6>" (letters, then digits: a sink can count the texts of one
// run by their letters). --rate paces all clients together to R submissions
// a second. With --reconnect a client whose connection ends (the gateway
// stopped or died) connects and binds again until the gateway is back, and
// goes on with its next message; the submissions in flight at the loss
// stay unanswered. A client answered with another status than 0 waits
// 100 ms before its next submission. --max-seconds ends a client still
// unfinished then.
// Prints one JSON line per submit_sm_resp, written only once the response
// arrived: {"client","n","recipient","text","status","message_id"}, then
// {"done":true,"failed":<clients that did not finish>}.
'use strict';
const smpp = require('smpp');

smpp.PDU.prototype._filter = function () {};

function arg(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : fallback;
}

const port = Number(arg('port'));
const clients = Number(arg('clients', 50));
const messages = Number(arg('messages', 20));
const windowSize = Number(arg('window', 5));
const accounts = arg('accounts', 'load').split(',');
const password = arg('password', 'secret');
const prefix = arg('prefix', '');
const rate = Number(arg('rate', 0));
const reconnect = process.argv.includes('--reconnect');
const deadline = Date.now() + 1000 * Number(arg('max-seconds', 1800));

function pad(n, width = 4) {
  return String(n).padStart(width, '0');
}

function textOf(index, n) {
  return prefix ? prefix + pad(index, 3) + pad(n, 6) : 'client ' + index + ' message ' + n;
}

function runClient(index) {
  return new Promise((resolve) => {
    let next = 0;
    let answered = 0;
    let finished = false;
    // Each client's share of the rate: message n goes no earlier than this.
    const interval = rate > 0 ? (1000 * clients) / rate : 0;
    const started = Date.now();
    // After a refusal the client waits a little, as an application would
    // rather than sending its whole backlog into a failing gateway.
    let resumeAt = 0;
    const finish = (ok) => {
      if (finished) return;
      finished = true;
      resolve(ok);
    };

    function connect() {
      let inFlight = 0;
      let ended = false;
      let timer = null;
      const session = smpp.connect({ host: '127.0.0.1', port });
      const lost = () => {
        if (ended) return;
        ended = true;
        if (timer) clearTimeout(timer);
        if (next >= messages && inFlight === 0) {
          finish(answered === messages || reconnect);
        } else if (reconnect && Date.now() < deadline) {
          setTimeout(connect, 100);
        } else {
          finish(false);
        }
      };
      session.on('error', lost);
      session.on('close', lost);
      session.on('enquire_link', (pdu) => session.send(pdu.response()));

      function pump() {
        timer = null;
        if (ended) return;
        while (inFlight < windowSize && next < messages) {
          const due = Math.max(started + next * interval, resumeAt);
          if (Date.now() < due) {
            timer = setTimeout(pump, due - Date.now());
            return;
          }
          const n = next++;
          const recipient = '447' + pad(index) + pad(n);
          const text = textOf(index, n);
          inFlight++;
          session.submit_sm({
            source_addr: 'Load',
            destination_addr: recipient,
            short_message: Buffer.from(text, 'latin1'),
          }, (resp) => {
            inFlight--;
            answered++;
            if (resp.command_status !== 0) resumeAt = Date.now() + 100;
            process.stdout.write(JSON.stringify({
              client: index, n, recipient, text, status: resp.command_status,
              message_id: resp.message_id || '',
            }) + '\n');
            if (next >= messages && inFlight === 0) {
              session.unbind({}, () => session.close());
            } else {
              pump();
            }
          });
        }
      }

      session.on('connect', () => {
        session.bind_transmitter({
          system_id: accounts[index % accounts.length],
          password,
        }, (resp) => {
          if (resp.command_status !== 0) {
            session.close();
            return;
          }
          if (next >= messages) session.close();
          else pump();
        });
      });
    }

    connect();
  });
}

Promise.all(Array.from({ length: clients }, (_, i) => runClient(i))).then((results) => {
  // Exit only once every line reached the pipe: a reader that was busy
  // elsewhere (bench/crash restarting the gateway) leaves it full, and an
  // exit before the written lines drained would drop them, this one too.
  process.stdout.write(JSON.stringify({ done: true, failed: results.filter((ok) => !ok).length }) +
                       '\n', () => process.exit(0));
});
