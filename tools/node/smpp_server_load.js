// Many SMPP client applications at once against the gateway's SMPP server,
// for its bounded load test, built on the npm smpp package.
// Usage: node smpp_server_load.js --port N --clients C --messages M
//          --window W --accounts a,b,... --password P
// Client i binds as transmitter with account i mod the account count, then
// submits M messages to "447<client:4><message:4>" with at most W awaiting
// their response. Prints one JSON line per submit_sm_resp
// {"client","n","recipient","status","message_id"}, then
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

function pad(n) {
  return String(n).padStart(4, '0');
}

function runClient(index) {
  return new Promise((resolve) => {
    let next = 0;
    let answered = 0;
    let inFlight = 0;
    let finished = false;
    const session = smpp.connect({ host: '127.0.0.1', port });
    const finish = (ok) => {
      if (finished) return;
      finished = true;
      resolve(ok);
    };
    session.on('error', () => finish(false));
    session.on('close', () => finish(answered === messages));
    session.on('enquire_link', (pdu) => session.send(pdu.response()));

    function pump() {
      while (inFlight < windowSize && next < messages) {
        const n = next++;
        const recipient = '447' + pad(index) + pad(n);
        inFlight++;
        session.submit_sm({
          source_addr: 'Load',
          destination_addr: recipient,
          short_message: Buffer.from('client ' + index + ' message ' + n, 'latin1'),
        }, (resp) => {
          inFlight--;
          answered++;
          process.stdout.write(JSON.stringify({
            client: index, n, recipient, status: resp.command_status,
            message_id: resp.message_id || '',
          }) + '\n');
          if (answered === messages) {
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
        pump();
      });
    });
  });
}

Promise.all(Array.from({ length: clients }, (_, i) => runClient(i))).then((results) => {
  process.stdout.write(JSON.stringify({ done: true, failed: results.filter((ok) => !ok).length }) +
                       '\n');
  process.exit(0);
});
