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
#   PROVIDER_PORT   the MM7 port of the test provider [8082]
#   VIEW_PORT       the web view port of the SMS route [8081]
#
# The test SMSC is tools/node/smsc_sim.js (the npm "smpp" package), the test
# peer relay the mail sink tools/smtp_sink.py (python3-aiosmtpd), the test
# provider tools/mm7_peer.py; all are installed by scripts/install-deps.sh.
# docs/examples/mms_pdu.py plays the handsets and reads what the test peers
# got; docs/examples/vasp_account.py writes provider accounts. The shared-memory blocks of the programs are named machine-wide,
# so only one gateway and one relay run on a machine at a time; run this
# where no other runs (or in a private mount and network namespace, as the
# tests do).
set -euo pipefail

SOURCE="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$SOURCE"
# Besides the walk-through of section 22, the worked examples of sections 19
# (sms-route-settings, sms-route) and 21 (mm4-peer, mm4-from-peer,
# mm4-to-peer) run here, on its test peers and its users.
STEPS=(before test-smsc test-peer test-provider settings sms-route-settings start users send
       notification fetch acknowledge delivery-report provider mm7 mm7-reports mail peer-route
       sms-route mm4-peer mm4-from-peer mm4-to-peer stop clean-up)

STEPS_FILE="$SOURCE/docs/examples/relay-getting-started.sh"
source docs/examples/run-steps.sh

if false; then  # the steps: run by run_step, never straight through

# ---- step: before
: "${ZINT_BIN:=$PWD/build/bin}"
export ZINT_DATA_DIR="${TRY_DATA_DIR:-$(mktemp -d)}"   # never your real one
: "${WEB_PORT:=8800}" "${RELAY_PORT:=8080}" "${SMTP_PORT:=2525}"
: "${SMSC_PORT:=2775}" "${PEER_PORT:=2526}" "${PROVIDER_PORT:=8082}" "${VIEW_PORT:=8081}"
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

# ---- step: test-provider
# A test provider's MM7 server on 127.0.0.1:$PROVIDER_PORT that answers every
# request with StatusCode 1000 and keeps it in provider.jsonl; skip this
# step with a real provider.
echo '["1000"]' > "$WORK/provider-answers.json"
python3 tools/mm7_peer.py --port "$PROVIDER_PORT" --log "$WORK/provider.jsonl" \
  --script "$WORK/provider-answers.json" > "$WORK/provider.log" 2>&1 &
echo $! > "$WORK/provider.pid"
wait_for 'grep -q "^ready" "$WORK/provider.log"'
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
ViewSMS=+4478*
EOF
mkdir -p "$ZINT_DATA_DIR/VASPOUT/PeerRelay"
cat > "$ZINT_DATA_DIR/VASPOUT/PeerRelay/VASP.INI" <<EOF
[VASP]
Protocol=MM4
Server=127.0.0.1:$PEER_PORT
Domain=mms.peer.example
EOF
# ---- end of step

# ---- step: sms-route-settings
mkdir -p "$ZINT_DATA_DIR/VASPOUT/ViewSMS"
cat > "$ZINT_DATA_DIR/VASPOUT/ViewSMS/VASP.INI" <<EOF
[VASP]
Protocol=SMS

[MMSSMS]
ServerPort=$VIEW_PORT
ServerURL=http://127.0.0.1:$VIEW_PORT/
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
grep -q "Response-Status: Error-transient-sending-address-unresolved" "$WORK/refused.txt"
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
# The account shop, password S3cret, enabled for MM7 (byte 203 of its record).
python3 docs/examples/vasp_account.py "$ZINT_DATA_DIR/VASPUSERS.DAT" shop S3cret enabled
# Its reports go back over the route named like the account: to its MM7 server.
mkdir -p "$ZINT_DATA_DIR/VASPOUT/shop"
cat > "$ZINT_DATA_DIR/VASPOUT/shop/VASP.INI" <<EOF
[VASP]
Protocol=MM7
Server=127.0.0.1:$PROVIDER_PORT/mm7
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
<DeliveryReport>true</DeliveryReport><ReadReply>true</ReadReply>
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
MESSAGE_ID="$(sed -n 's|.*<MessageID>\(.*\)</MessageID>.*|\1|p' "$WORK/submit-answer.xml")"
# ---- end of step

# ---- step: mm7-reports
# bob's handset is told of the provider's message, fetches it and reads it.
wait_for 'mms push "$WORK/smsc.log" 447700900002 | grep -q "^Subject: Your order"'
URL="$(mms push "$WORK/smsc.log" 447700900002 | sed -n 's/^Content-Location: //p')"
curl -s "$URL" -o "$WORK/order.mms"
mms show "$WORK/order.mms" | tee "$WORK/order.txt"
mms read-rec "$(sed -n 's/^Message-Id: //p' "$WORK/order.txt")" "$(sed -n 's/^From: //p' "$WORK/order.txt")" \
  > "$WORK/read.mms"
curl -s --data-binary @"$WORK/read.mms" -H "Content-Type: application/vnd.wap.mms-message" \
  -u +447700900002:pw2 "$RELAY/" -o /dev/null
# Both reports reach the provider's server, naming the MessageID of its SubmitRsp.
# (Each comes in its own time: wait for both.)
wait_for 'mms provider "$WORK/provider.jsonl" | grep -q "^ReadReplyReq MessageID=$MESSAGE_ID"'
wait_for 'mms provider "$WORK/provider.jsonl" | grep -q "^DeliveryReportReq MessageID=$MESSAGE_ID"'
mms provider "$WORK/provider.jsonl" | tee "$WORK/provider.txt"
grep -q "^DeliveryReportReq MessageID=$MESSAGE_ID MMStatus=Retrieved" "$WORK/provider.txt"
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

# ---- step: sms-route
# +447800900003 has no MMS: the routing table sends it to ViewSMS.
wait_for ': <> "/dev/tcp/127.0.0.1/$VIEW_PORT"'   # the route's view server listens
mms send-req +447800900003 > "$WORK/send-sms.mms"
curl -s --data-binary @"$WORK/send-sms.mms" -H "Content-Type: application/vnd.wap.mms-message" \
  -u +447700900001:pw1 "$RELAY/" -o "$WORK/conf-sms.mms"
mms show "$WORK/conf-sms.mms" | grep -q "Response-Status: Ok"
# Its SMS names the view server and a code; with them the message is read.
wait_for 'mms text "$WORK/smsc.log" 447800900003 | grep -q "enter code number"'
mms text "$WORK/smsc.log" 447800900003 | tee "$WORK/view-sms.txt"
CODE="$(sed -n 's/.*enter code number \([0-9]*\)\..*/\1/p' "$WORK/view-sms.txt")"
curl -s -H "Accept: text/html" "http://127.0.0.1:$VIEW_PORT/?PhoneNumber=%2B447800900003&Code=$CODE" \
  | tee "$WORK/view.html" | grep -q "Hello from a handset"
# ---- end of step

# ---- step: mm4-peer
# The peer relay is a provider account named after the address its mail
# comes from (127.0.0.1 here), without a password, with the SMTP flag.
python3 docs/examples/vasp_account.py "$ZINT_DATA_DIR/VASPUSERS.DAT" 127.0.0.1 "" smtp
# Acknowledgements and reports of its messages go back over PeerRelay ...
mkdir -p "$ZINT_DATA_DIR/VASPIN/127.0.0.1"
cat > "$ZINT_DATA_DIR/VASPIN/127.0.0.1/VASP.INI" <<EOF
[VASP]
MM4AckRoute=PeerRelay
EOF
# ... the route that also carries our messages to it (as in section 22.3).
cat > "$ZINT_DATA_DIR/VASPOUT/PeerRelay/VASP.INI" <<EOF
[VASP]
Protocol=MM4
Server=127.0.0.1:$PEER_PORT
Domain=mms.peer.example
EOF
# ---- end of step

# ---- step: mm4-from-peer
# The peer forwards a message to bob, asking for an acknowledgement and both reports.
printf '%s\r\n' 'From: +447900900009/TYPE=PLMN' 'To: +447700900002/TYPE=PLMN' 'Subject: Hi from the peer' \
  'X-Mms-3GPP-MMS-Version: 5.3.0' 'X-Mms-Message-Type: MM4_forward.REQ' \
  'X-Mms-Transaction-ID: "peer-t1"' 'X-Mms-Message-ID: "peer-m1@mms.peer.example"' \
  'X-Mms-Ack-Request: Yes' 'X-Mms-Delivery-Report: Yes' 'X-Mms-Read-Reply: Yes' \
  'X-Mms-Originator-System: system-user@mms.peer.example' '' 'Hello from the peer.' > "$WORK/forward.txt"
curl -s "smtp://127.0.0.1:$SMTP_PORT" --mail-from system-user@mms.peer.example \
  --mail-rcpt system-user@mms.example --upload-file "$WORK/forward.txt"
wait_for 'mms mail "$WORK/peer.jsonl" MM4_forward.RES | grep -q "Request-Status-Code: Ok"' 60
# bob's handset fetches it and reads it: the peer gets both reports.
wait_for 'mms push "$WORK/smsc.log" 447700900002 | grep -q "^Subject: Hi from the peer"'
URL="$(mms push "$WORK/smsc.log" 447700900002 | sed -n 's/^Content-Location: //p')"
curl -s "$URL" -o "$WORK/from-peer.mms"
mms show "$WORK/from-peer.mms" | tee "$WORK/from-peer.txt"
mms read-rec "$(sed -n 's/^Message-Id: //p' "$WORK/from-peer.txt")" +447900900009 > "$WORK/read-peer.mms"
curl -s --data-binary @"$WORK/read-peer.mms" -H "Content-Type: application/vnd.wap.mms-message" \
  -u +447700900002:pw2 "$RELAY/" -o /dev/null
wait_for 'mms mail "$WORK/peer.jsonl" MM4_read_reply_report.REQ | grep -q "peer-m1@mms.peer.example"' 60
mms mail "$WORK/peer.jsonl" MM4_delivery_report.REQ | tee "$WORK/peer-delivery.txt"
grep -q 'X-Mms-Message-ID: "peer-m1@mms.peer.example"' "$WORK/peer-delivery.txt"
mms mail "$WORK/peer.jsonl" MM4_read_reply_report.REQ
# ---- end of step

# ---- step: mm4-to-peer
# The peer reports on alice's message of section 22.12 (the MM4_forward.REQ
# it got), naming the X-Mms-Message-ID of that forward.
FORWARDED="$(mms mail "$WORK/peer.jsonl" MM4_forward.REQ | sed -n 's/^X-Mms-Message-ID: //p')"
peer_report() {   # peer_report KIND: an MM4_<KIND>.REQ from the peer
  printf '%s\r\n' 'From: +447900900009/TYPE=PLMN' 'To: +447700900001/TYPE=PLMN' 'Subject: Report' \
    'X-Mms-3GPP-MMS-Version: 5.3.0' "X-Mms-Message-Type: MM4_$1.REQ" \
    "X-Mms-Transaction-ID: \"peer-$1\"" "X-Mms-Message-ID: $FORWARDED" \
    'X-Mms-MM-Status-Code: Retrieved' 'X-Mms-Read-Status: Read' \
    'X-Mms-Originator-System: system-user@mms.peer.example' '' > "$WORK/$1.txt"
  curl -s "smtp://127.0.0.1:$SMTP_PORT" --mail-from system-user@mms.peer.example \
    --mail-rcpt system-user@mms.example --upload-file "$WORK/$1.txt"
}
# Retrieved: alice's handset gets an m-delivery-ind for +447900900009.
peer_report delivery_report
wait_for 'mms push "$WORK/smsc.log" 447700900001 | grep -q "^To: +447900900009"' 60
mms push "$WORK/smsc.log" 447700900001 | tee "$WORK/delivered.txt"
grep -q "Status: Retrieved" "$WORK/delivered.txt"
# Read: an m-read-orig-ind naming the id her m-send-conf gave.
peer_report read_reply_report
wait_for 'mms push "$WORK/smsc.log" 447700900001 | grep -q "Message-Type: m-read-orig-ind"' 60
mms push "$WORK/smsc.log" 447700900001 | tee "$WORK/read-by-peer.txt"
grep -qx "Message-Id: $(mms show "$WORK/conf-peer.mms" | sed -n 's/^Message-Id: //p')" \
  "$WORK/read-by-peer.txt"
# ---- end of step

# ---- step: stop
kill -TERM "$(cat "$ZINT_DATA_DIR/quib.pid")" "$(cat "$ZINT_DATA_DIR/orviks.pid")"
wait_for '! kill -0 "$(cat "$ZINT_DATA_DIR/quib.pid")"' 60
wait_for '! kill -0 "$(cat "$ZINT_DATA_DIR/orviks.pid")"' 60
grep "Shutdown complete!" "$ZINT_DATA_DIR/quib.console" "$ZINT_DATA_DIR/orviks.console"
# ---- end of step

# ---- step: clean-up
for f in "$WORK/provider.pid" "$WORK/peer.pid" "$WORK/smsc.pid" "$ZINT_DATA_DIR/quib.pid" \
  "$ZINT_DATA_DIR/orviks.pid"; do
  [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
done
# ---- end of step

fi  # end of the steps

run_steps "$@"
