#!/usr/bin/env bash
# Throughput of the SMPP engine (codec, window, engine threads): a windowed
# client against a sink SMSC on loopback, once with the npm smpp package as
# the sink (tools/node/smsc_sim.js --sink) and once with the engine's own
# server side, each with and without TCP_NODELAY on our sockets. Prints
# messages per second and CPU ms per 1,000 messages.
# Usage: bench/smpp_engine.sh [build-dir] [messages] [window]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-lurvin}"
messages="${2:-20000}"
window="${3:-50}"
driver="$build/bin/smpp_engine_bench"
if [ ! -x "$driver" ]; then
  cmake --build "$build" --target smpp_engine_bench >/dev/null
fi

coproc SINK { exec node "$root/tools/node/smsc_sim.js" --sink --port 0; }
trap 'kill "$SINK_PID" 2>/dev/null || true' EXIT
read -r line <&"${SINK[0]}"
port="${line##*port=}"

for nodelay in "" --nodelay; do
  "$driver" --smsc "$port" --messages "$messages" --window "$window" $nodelay
  "$driver" --own-server --messages "$messages" --window "$window" $nodelay
done
