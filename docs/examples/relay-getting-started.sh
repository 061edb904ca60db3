#!/usr/bin/env bash
# The relay's getting-started steps of docs/guide.md, one delimited block a
# step. The guide quotes every block between "# ---- step: NAME" and
# "# ---- end of step" word for word, so what it shows is what runs here.
#
# Usage (from the source folder, after scripts/run.sh or scripts/build.sh):
#   docs/examples/relay-getting-started.sh          run every step in order
#   docs/examples/relay-getting-started.sh STEP...  run "before" and the named steps
# When the script ends, it stops what it started (the clean-up step). It
# exits with 0 when every step worked; a step that fails ends it at once.
#
# Settings through the environment (defaults in brackets):
#   TRY_DATA_DIR    the data directory of both programs [a new temporary
#                   directory]; ZINT_DATA_DIR is ignored, so a real one is
#                   never touched
#   ZINT_BIN        the folder of the built programs [build/bin]
#   WEB_PORT        the gateway's web port [8800]
#   RELAY_PORT      the relay's web port [8080]
#   SMTP_PORT       the relay's mail port [2525]
#   SMSC_PORT       the port of the test SMSC [2775]
#   PEER_PORT       the mail port of the test peer relay [2526]
#
# The test SMSC is tools/node/smsc_sim.js (the npm "smpp" package), the test
# peer relay the mail sink tools/smtp_sink.py (python3-aiosmtpd); both are
# installed by scripts/install-deps.sh. docs/examples/mms_pdu.py plays the
# handsets. The shared-memory blocks of the programs are named machine-wide,
# so only one gateway and one relay run on a machine at a time; run this
# where no other runs (or in a private mount and network namespace, as the
# tests do).
set -euo pipefail

SOURCE="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$SOURCE"
STEPS=(before test-smsc test-peer settings start users send notification fetch acknowledge
       delivery-report provider mm7 mail peer-route stop clean-up)

STEPS_FILE="$SOURCE/docs/examples/relay-getting-started.sh"
source docs/examples/run-steps.sh

if false; then  # the steps: run by run_step, never straight through

# ---- step: before
: "${ZINT_BIN:=$PWD/build/bin}"
export ZINT_DATA_DIR="${TRY_DATA_DIR:-$(mktemp -d)}"   # never your real one
: "${WEB_PORT:=8800}" "${RELAY_PORT:=8080}" "${SMTP_PORT:=2525}"
: "${SMSC_PORT:=2775}" "${PEER_PORT:=2526}"
WORK="$ZINT_DATA_DIR/try"; mkdir -p "$WORK"
RELAY="http://127.0.0.1:$RELAY_PORT"
mms() { python3 docs/examples/mms_pdu.py "$@"; }   # plays the handsets
# wait_for 'COMMAND' [SECONDS]: waits until COMMAND succeeds (30 s at most)
wait_for() {
  local n=$(( ${2:-30} * 10 ))
  until eval "$1" >/dev/null 2>&1; do
    n=$((n - 1)); [ "$n" -gt 0 ] || { echo "gave up: $1" >&2; return 1; }
    sleep 0.1
  done
}
# ---- end of step

# ---- step: test-smsc
# A test SMSC on 127.0.0.1:$SMSC_PORT; skip this step with a real SMSC.
mkfifo "$WORK/smsc.in"
exec 3<> "$WORK/smsc.in"
node tools/node/smsc_sim.js --port "$SMSC_PORT" \
  < "$WORK/smsc.in" > "$WORK/smsc.log" 2>&1 &
echo $! > "$WORK/smsc.pid"
wait_for 'grep -q "^listening" "$WORK/smsc.log"'
# ---- end of step

# ---- step: test-peer
# A test peer relay on 127.0.0.1:$PEER_PORT that keeps every mail it gets
# in peer.jsonl (Debian's python3 with python3-aiosmtpd); skip this step
# with a real peer relay.
/usr/bin/python3 tools/smtp_sink.py --port "$PEER_PORT" --record "$WORK/peer.jsonl" \
  > "$WORK/peer.log" 2>&1 &
echo $! > "$WORK/peer.pid"
wait_for 'grep -q "^ready" "$WORK/peer.log"'
# ---- end of step

# ---- step: settings
cat > "$ZINT_DATA_DIR/ORVIK.INI" <<EOF
[ORVIK]
WebPort=$WEB_PORT
Modem1=SMPP - 127.0.0.1:$SMSC_PORT

[SMPP - 127.0.0.1:$SMSC_PORT]
UserName=gwuser
Password=secret
EOF
cat > "$ZINT_DATA_DIR/QUIB.INI" <<EOF
[QUIB]
WebPort=$RELAY_PORT
SMTPPort=$SMTP_PORT
HostName=127.0.0.1
DomainName=mms.example
AdminUser=admin
AdminPassword=DWJTDTOYOLPY

[Outbound MMS Routing]
PeerRelay=+4479*
EOF
mkdir -p "$ZINT_DATA_DIR/VASPOUT/PeerRelay"
cat > "$ZINT_DATA_DIR/VASPOUT/PeerRelay/VASP.INI" <<EOF
[VASP]
Protocol=MM4
Server=127.0.0.1:$PEER_PORT
Domain=mms.peer.example
EOF
# ---- end of step

# ---- step: start
"$ZINT_BIN/orviks" 2> "$ZINT_DATA_DIR/orviks.console" &
echo $! > "$ZINT_DATA_DIR/orviks.pid"
"$ZINT_BIN/quib" 2> "$ZINT_DATA_DIR/quib.console" &
echo $! > "$ZINT_DATA_DIR/quib.pid"
wait_for 'grep -q "service started." "$ZINT_DATA_DIR/orviks.console"'
wait_for 'grep -q "service started." "$ZINT_DATA_DIR/quib.console"'
wait_for 'grep -q "^bind " "$WORK/smsc.log"'
wait_for ': <> "/dev/tcp/127.0.0.1/$RELAY_PORT"'   # the relay's web port takes connections
# ---- end of step

# ---- step: users
for user in "%2B447700900001&Name=alice&Password=pw1" "%2B447700900002&Name=bob&Password=pw2"; do
  curl -s -u admin:secret "$RELAY/PROVISION?AdminAction=Add&PhoneNumber=$user" | tee "$WORK/reply.txt"
  grep -q "^OK" "$WORK/reply.txt"
done
# ---- end of step

# ---- step: send
mms send-req +447700900002 > "$WORK/send.mms"
# Without the number and password of an MMS user: refused.
curl -s --data-binary @"$WORK/send.mms" -H "Content-Type: application/vnd.wap.mms-message" \
  "$RELAY/" -o "$WORK/refused.mms"
mms show "$WORK/refused.mms" | tee "$WORK/refused.txt"
grep -q "Response-Status: Error-service-denied" "$WORK/refused.txt"
# alice's handset sends it with her number and password.
curl -s --data-binary @"$WORK/send.mms" -H "Content-Type: application/vnd.wap.mms-message" \
  -u +447700900001:pw1 "$RELAY/" -o "$WORK/conf.mms"
mms show "$WORK/conf.mms" | tee "$WORK/conf.txt"
grep -q "Response-Status: Ok" "$WORK/conf.txt"
# ---- end of step

# ---- step: notification
# The notification leaves as a WAP push through the gateway to the SMSC.
# (It comes in two segments: wait until both are there.)
wait_for 'mms push "$WORK/smsc.log" 447700900002 | grep -q "^Content-Location: "'
mms push "$WORK/smsc.log" 447700900002 | tee "$WORK/notification.txt"
URL="$(sed -n 's/^Content-Location: //p' "$WORK/notification.txt")"
TRANSACTION="$(sed -n 's/^Transaction-Id: //p' "$WORK/notification.txt")"
# ---- end of step

# ---- step: fetch
curl -s "$URL" -o "$WORK/message.mms"
mms show "$WORK/message.mms" | tee "$WORK/message.txt"
grep -q "Message-Type: m-retrieve-conf" "$WORK/message.txt"
# ---- end of step

# ---- step: acknowledge
mms ack "$TRANSACTION" > "$WORK/ack.mms"
curl -s -w '%{http_code}\n' --data-binary @"$WORK/ack.mms" \
  -H "Content-Type: application/vnd.wap.mms-message" -u +447700900002:pw2 "$RELAY/" \
  | grep -q '^2'
# ---- end of step

# ---- step: delivery-report
# alice asked for a delivery report: it reaches her handset as a WAP push.
wait_for 'mms push "$WORK/smsc.log" 447700900001 | grep -q "^Status: "'
mms push "$WORK/smsc.log" 447700900001 | tee "$WORK/report.txt"
grep -q "Message-Type: m-delivery-ind" "$WORK/report.txt"
grep -q "Status: Retrieved" "$WORK/report.txt"
# ---- end of step

# ---- step: provider
python3 - "$ZINT_DATA_DIR/VASPUSERS.DAT" shop S3cret <<'EOF'
import os, sys
path, name, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
assert 0 < len(name) <= 50 and len(password) <= 50
record = bytearray(512)
record[0:len(name)] = name                 # account name
record[51:51 + len(password)] = password   # password (any case matches)
record[203] = 1                            # enabled: may submit over MM7
with open(path + ".new", "wb") as store:   # one 512-byte record per account,
    store.write(record)                    # sorted by name; written whole
os.replace(path + ".new", path)
EOF
# ---- end of step

# ---- step: mm7
cat > "$WORK/submit.xml" <<'EOF'
--mm7-part
Content-Type: text/xml; charset=utf-8
Content-ID: <soap>

<env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/envelope/"><env:Header>
<mm7:TransactionID xmlns:mm7="http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2"
 env:mustUnderstand="1">shop-1</mm7:TransactionID></env:Header><env:Body>
<SubmitReq xmlns="http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2">
<MM7Version>5.5.0</MM7Version><SenderIdentification><VASPID>shop</VASPID></SenderIdentification>
<Recipients><To><Number>+447700900002</Number></To></Recipients>
<Subject>Your order</Subject><Content href="cid:body"/></SubmitReq></env:Body></env:Envelope>
--mm7-part
Content-Type: text/plain; charset=utf-8
Content-ID: <body>

Your order has left our shop.
--mm7-part--
EOF
sed -i 's/$/\r/' "$WORK/submit.xml"
curl -s -u shop:S3cret --data-binary @"$WORK/submit.xml" \
  -H 'Content-Type: multipart/related; boundary="mm7-part"; type="text/xml"; start="<soap>"' \
  "$RELAY/mm7" | tee "$WORK/submit-answer.xml"
grep -q "<StatusCode>1000</StatusCode>" "$WORK/submit-answer.xml"
# ---- end of step

# ---- step: mail
printf 'From: <carol@example.com>\r\nTo: <+447700900002@mms.example>\r\nSubject: Lunch\r\n\r\nAt noon?\r\n' \
  > "$WORK/mail.txt"
curl -s "smtp://127.0.0.1:$SMTP_PORT" --mail-from carol@example.com \
  --mail-rcpt +447700900002@mms.example --upload-file "$WORK/mail.txt"
# The inbound router makes it an MMS for bob: a line of the relay's log.
wait_for 'grep -q ",MMSIN,.*,carol@example.com,+447700900002," "$ZINT_DATA_DIR"/QUIB-*.LOG'
grep -h ",MMSIN,.*,carol@example.com," "$ZINT_DATA_DIR"/QUIB-*.LOG
# ---- end of step

# ---- step: peer-route
# +447900900009 is no user here; the routing table sends it to PeerRelay.
mms send-req +447900900009 > "$WORK/send-peer.mms"
curl -s --data-binary @"$WORK/send-peer.mms" -H "Content-Type: application/vnd.wap.mms-message" \
  -u +447700900001:pw1 "$RELAY/" -o "$WORK/conf-peer.mms"
mms show "$WORK/conf-peer.mms" | grep -q "Response-Status: Ok"
wait_for 'grep -q "MM4_forward.REQ" "$WORK/peer.jsonl"' 60
grep -o '"rcpt_tos": \[[^]]*\]' "$WORK/peer.jsonl"
# ---- end of step

# ---- step: stop
kill -TERM "$(cat "$ZINT_DATA_DIR/quib.pid")" "$(cat "$ZINT_DATA_DIR/orviks.pid")"
wait_for '! kill -0 "$(cat "$ZINT_DATA_DIR/quib.pid")"' 60
wait_for '! kill -0 "$(cat "$ZINT_DATA_DIR/orviks.pid")"' 60
grep "Shutdown complete!" "$ZINT_DATA_DIR/quib.console" "$ZINT_DATA_DIR/orviks.console"
# ---- end of step

# ---- step: clean-up
for f in "$WORK/peer.pid" "$WORK/smsc.pid" "$ZINT_DATA_DIR/quib.pid" "$ZINT_DATA_DIR/orviks.pid"; do
  [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
done
# ---- end of step

fi  # end of the steps

run_steps "$@"
