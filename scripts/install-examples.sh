#!/usr/bin/env bash
# Lays the example files the relay's pages link to into a data directory
# ($1, else $ZINT_DATA_DIR, else /var/lib/zint), where the relay looks for
# them: the view server's login pages LOGIN.HTM and LOGIN.WML and the close
# button close.gif of its built-in message page go to the MMS-to-SMS data
# directory ([QUIB] MmsSmsDataDir of QUIB.INI, else MMSSMS/); the style
# sheet css/zintsms.css of the pages for push-only recipients goes to the
# relay's data directory ([QUIB] DataDir, else QUIBDATA/). A file that is
# already there is the operator's own and is never replaced. The examples
# are in docs/examples/relay/.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)/docs/examples/relay"
data="${1:-${ZINT_DATA_DIR:-/var/lib/zint}}"
data="${data%/}"

# quib_setting KEY: the value of KEY in [QUIB] of QUIB.INI (any case), or empty.
quib_setting() {
  [ -f "$data/QUIB.INI" ] || return 0
  tr -d '\r' < "$data/QUIB.INI" | awk -v key="$1" '
    /^[ \t]*\[/ { section = tolower($0); gsub(/[ \t\[\]]/, "", section); next }
    section == "quib" && index($0, "=") {
      name = substr($0, 1, index($0, "=") - 1); gsub(/[ \t]/, "", name)
      if (tolower(name) == tolower(key)) { print substr($0, index($0, "=") + 1); exit }
    }'
}

# lay FILE FOLDER: copies docs/examples/relay/FILE into FOLDER unless there.
lay() {
  local target="$2/$1"
  mkdir -p "$(dirname "$target")"
  if [ -e "$target" ]; then
    echo "kept $target"
  else
    cp "$source_dir/$1" "$target"
    echo "laid $target"
  fi
}

view_dir="$(quib_setting MmsSmsDataDir)"
relay_dir="$(quib_setting DataDir)"
view_dir="${view_dir:-$data/MMSSMS}"
relay_dir="${relay_dir:-$data/QUIBDATA}"
for file in LOGIN.HTM LOGIN.WML close.gif; do lay "$file" "${view_dir%/}"; done
lay css/zintsms.css "${relay_dir%/}"
