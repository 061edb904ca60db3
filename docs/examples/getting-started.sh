#!/usr/bin/env bash
# The getting-started steps of docs/guide.md, one delimited block a step.
# The guide quotes every block between "# ---- step: NAME" and
# "# ---- end of step" word for word, so what it shows is what runs here.
#
# Usage (from the source folder, after scripts/run.sh or scripts/build.sh):
#   docs/examples/getting-started.sh          run every step in order
#   docs/examples/getting-started.sh STEP...  run "before" and the named steps
# When the script ends, it stops what it started (the clean-up step). It
# exits with 0 when every step worked; a step that fails ends it at once.
#
# Settings through the environment (defaults in brackets):
#   TRY_DATA_DIR    the gateway's data directory [a new temporary directory];
#                   ZINT_DATA_DIR is ignored, so a real one is never touched
#   ZINT_BIN        the folder of the built programs [build/bin]
#   WEB_PORT        the gateway's web port [8800]
#   SMSC_PORT       the port of the test SMSC [2775]
#   HOOK_PORT       the port of the 2-way web receiver [8081]
#
# The test SMSC is tools/node/smsc_sim.js (the npm "smpp" package, installed
# by scripts/install-deps.sh): it stands in for your provider's SMSC and
# sends a receipt and a received message when told to. The gateway's
# shared-memory block is named machine-wide, so only one gateway runs on a
# machine at a time; run this where no other gateway runs (or in a private
# mount and network namespace, as the tests do).
set -euo pipefail

SOURCE="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$SOURCE"
STEPS=(before test-smsc settings account start send receipt two-way wap-push pap-push delayed bulk
       stop restart reload clean-up)

STEPS_FILE="$SOURCE/docs/examples/getting-started.sh"
source docs/examples/run-steps.sh

if false; then  # the steps: run by run_step, never straight through

# ---- step: before
: "${ZINT_BIN:=$PWD/build/bin}"
export ZINT_DATA_DIR="${TRY_DATA_DIR:-$(mktemp -d)}"   # never your real one
: "${WEB_PORT:=8800}" "${SMSC_PORT:=2775}" "${HOOK_PORT:=8081}"
WORK="$ZINT_DATA_DIR/try"; mkdir -p "$WORK"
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
# It reads its orders from the pipe smsc.in (see smsc_sim.js).
mkfifo "$WORK/smsc.in"
exec 3<> "$WORK/smsc.in"
node tools/node/smsc_sim.js --port "$SMSC_PORT" \
  < "$WORK/smsc.in" > "$WORK/smsc.log" 2>&1 &
echo $! > "$WORK/smsc.pid"
wait_for 'grep -q "^listening" "$WORK/smsc.log"'
# ---- end of step

# ---- step: settings
cat > "$ZINT_DATA_DIR/ORVIK.INI" <<EOF
[ORVIK]
WebPort=$WEB_PORT
WebAuth=Yes
Modem1=SMPP - 127.0.0.1:$SMSC_PORT
ReceiveSMSCommand1=INFO http://127.0.0.1:$HOOK_PORT/sms?from=@@SENDER@@&to=@@RECIP@@&text=@@SMS@@ No

[SMPP - 127.0.0.1:$SMSC_PORT]
UserName=gwuser
Password=secret
ReceiveSingleConnection=Yes
EOF
# ---- end of step

# ---- step: account
python3 - "$ZINT_DATA_DIR/USERS.DAT" shop S3cret <<'EOF'
import sys
path, name, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
assert 0 < len(name) <= 50 and len(password) <= 50
record = bytearray(512)
record[0:len(name)] = name                 # account name
record[51:51 + len(password)] = password   # password (any case matches)
record[204] = 1                            # may log in over SMPP: receives messages
with open(path, "ab") as store:            # one 512-byte record per account
    store.write(record)
EOF
# ---- end of step

# ---- step: start
"$ZINT_BIN/orviks" 2> "$ZINT_DATA_DIR/orviks.console" &
echo $! > "$ZINT_DATA_DIR/orviks.pid"
wait_for 'grep -q "service started." "$ZINT_DATA_DIR/orviks.console"'
wait_for 'grep -q "^bind " "$WORK/smsc.log"'
# ---- end of step

# ---- step: send
curl -s -u shop:S3cret \
  "http://127.0.0.1:$WEB_PORT/?PhoneNumber=447700900123&Text=Hello+from+the+gateway&ReceiptRequested=Yes" \
  | tee "$WORK/reply.html"
grep -q "Message Submitted" "$WORK/reply.html"
wait_for 'grep -q "OK -- SMPP - 127.0.0.1:$SMSC_PORT" "$ZINT_DATA_DIR"/SMSOUT-*.LOG'
grep "OK -- " "$ZINT_DATA_DIR"/SMSOUT-*.LOG
# ---- end of step

# ---- step: receipt
echo deliver source_addr=447700900123 destination_addr=1234 esm_class=4 \
  receipted_message_id=ID1 message_state=2 short_message="$(printf '%s' \
  'id:ID1 sub:001 dlvrd:001 submit date:2601011200 done date:2601011201 stat:DELIVRD err:000 text:Hello' \
  | od -An -tx1 | tr -d ' \n')" > "$WORK/smsc.in"
wait_for 'ls "$ZINT_DATA_DIR"/USERS/shop/Q/*.req'
cat "$ZINT_DATA_DIR"/USERS/shop/Q/*.req
# ---- end of step

# ---- step: two-way
mkdir -p "$WORK/hook" && touch "$WORK/hook/sms"
python3 -m http.server "$HOOK_PORT" --bind 127.0.0.1 --directory "$WORK/hook" \
  2> "$WORK/hook.log" &
echo $! > "$WORK/hook.pid"
wait_for 'curl -sf "http://127.0.0.1:$HOOK_PORT/sms"'
echo deliver source_addr=447700900456 destination_addr=1234 \
  short_message="$(printf 'INFO opening hours' | od -An -tx1 | tr -d ' \n')" > "$WORK/smsc.in"
wait_for 'grep -q "from=447700900456" "$WORK/hook.log"'
grep "GET /sms?from=" "$WORK/hook.log"
# ---- end of step

# ---- step: wap-push
curl -s -u shop:S3cret \
  "http://127.0.0.1:$WEB_PORT/?PhoneNumber=447700900124&WAPURL=wap.example.com/news&Text=Today%27s+news" \
  | grep "Message Submitted"
wait_for 'grep -q "^submit .*destination_addr=447700900124" "$WORK/smsc.log"'
# ---- end of step

# ---- step: pap-push
printf '%s\r\n' '--b1' 'Content-Type: application/xml' '' \
  '<?xml version="1.0"?>' \
  '<!DOCTYPE pap PUBLIC "-//WAPFORUM//DTD PAP 1.0//EN" "http://www.wapforum.org/DTD/pap_1.0.dtd">' \
  '<pap><push-message push-id="news-1"><address address-value="WAPPUSH=447700900125/TYPE=PLMN@ppg.example.com"/></push-message></pap>' \
  '--b1' 'Content-Type: text/vnd.wap.si' '' \
  '<?xml version="1.0"?>' \
  '<!DOCTYPE si PUBLIC "-//WAPFORUM//DTD SI 1.0//EN" "http://www.wapforum.org/DTD/si.dtd">' \
  '<si><indication href="http://wap.example.com/news">Today'"'"'s news</indication></si>' \
  '--b1--' > "$WORK/pap.txt"
curl -s -u shop:S3cret --data-binary @"$WORK/pap.txt" \
  -H 'Content-Type: multipart/related; boundary=b1; type="application/xml"' \
  "http://127.0.0.1:$WEB_PORT/PAP" | tee "$WORK/pap-reply.xml"
grep -q '<push-response' "$WORK/pap-reply.xml"
wait_for 'grep -q "^submit .*destination_addr=447700900125" "$WORK/smsc.log"'
# ---- end of step

# ---- step: delayed
AT="$(date -d tomorrow +%Y-%m-%d) 09:00"
curl -s -u shop:S3cret --data-urlencode "DelayUntil=$AT" \
  --data "PhoneNumber=447700900126&Text=Good+morning" "http://127.0.0.1:$WEB_PORT/" \
  | grep "Message Submitted"
find "$ZINT_DATA_DIR/Q/DELAYQ" -name '*.req'
# ---- end of step

# ---- step: bulk
mkdir -p "$ZINT_DATA_DIR/DLists/shop"
seq -f '4477009%05g' 1 10001 > "$ZINT_DATA_DIR/DLists/shop/everyone.TXT"
curl -s -u shop:S3cret --data-urlencode "DelayUntil=$AT" \
  --data "PhoneNumber=everyone&Text=Our+shop+opens+at+nine" "http://127.0.0.1:$WEB_PORT/" \
  | grep -c "Recipient="
ls "$ZINT_DATA_DIR"/BULKQ/*/
# ---- end of step

# ---- step: stop
kill -TERM "$(cat "$ZINT_DATA_DIR/orviks.pid")"
wait_for '! kill -0 "$(cat "$ZINT_DATA_DIR/orviks.pid")"' 60
grep "Shutdown complete!" "$ZINT_DATA_DIR/orviks.console"
# ---- end of step

# ---- step: restart
"$ZINT_BIN/orviks" 2> "$ZINT_DATA_DIR/orviks.console" &
echo $! > "$ZINT_DATA_DIR/orviks.pid"
wait_for 'grep -q "service started." "$ZINT_DATA_DIR/orviks.console"'
# ---- end of step

# ---- step: reload
sed -i "/^\[ORVIK\]/a ConfigurationUpdateTriggerRestart=$(date +%Y%m%d%H%M%S)" \
  "$ZINT_DATA_DIR/ORVIK.INI"
wait_for '! kill -0 "$(cat "$ZINT_DATA_DIR/orviks.pid")"' 60
grep "Restarting for configuration update" "$ZINT_DATA_DIR/orviks.console"
# ---- end of step

# ---- step: clean-up
for f in "$WORK/hook.pid" "$WORK/smsc.pid" "$ZINT_DATA_DIR/orviks.pid"; do
  [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
done
# ---- end of step

fi  # end of the steps

run_steps "$@"
