# shellcheck shell=bash
# The runner both getting-started scripts share, sourced by them after they
# set STEPS_FILE (the script itself) and STEPS (its steps in order).
#   run_step NAME   runs the lines between "# ---- step: NAME" and
#                   "# ---- end of step" of STEPS_FILE
#   run_steps ARG...  runs "before" and the steps named, or every step; the
#                   clean-up step runs when the script ends, however it ends

run_step() {
  local body
  body="$(sed -n "/^# ---- step: $1\$/,/^# ---- end of step\$/p" "$STEPS_FILE")"
  [ -n "$body" ] || { echo "no step $1" >&2; return 2; }
  echo "== $1"
  eval "$body"
}

run_steps() {
  trap 'run_step clean-up >/dev/null 2>&1 || true' EXIT
  if [ $# -gt 0 ] && [ "$1" != before ]; then set -- before "$@"; fi
  local step
  for step in "${@:-${STEPS[@]}}"; do run_step "$step"; done
  echo "All steps done; data directory: $ZINT_DATA_DIR"
}
