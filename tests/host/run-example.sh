#!/usr/bin/env bash
# Runs one script of examples/ as the README shows it, on free ports and a
# private X server, and checks that the page played: every call was answered
# without a script error, the lines asked for were printed, a picture was on
# screen while it played, the log holds no ERROR line, and the README shows
# the script as it is.
#   run-example.sh SOURCE_DIR BUILD_DIR NAME.sh [EXPECTED_LINE_PREFIX...]
set -euo pipefail
source_dir=$1 build_dir=$2 name=$3
shift 3
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

Xvfb -displayfd 5 -screen 0 1024x600x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "no X server came up"; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
export LUMORRA_LOG_FILE=$work/Lumorra.log
export PORT=$(free_port)

# The examples run from a checkout whose build folder is "build".
ln -s "$source_dir/examples" "$work/examples"
ln -s "$source_dir/tools" "$work/tools"
ln -s "$build_dir" "$work/build"
"$work/examples/$name" > "$work/out" 2>&1 &
example=$!
pids+=($example)

# A picture on screen while it plays: a blank screen has no spread of values.
spread=0
for _ in $(seq 300); do
  grep -q '^event onplaying' "$work/out" && break
  kill -0 "$example" 2>/dev/null || break
  sleep 0.1
done
sleep 3
spread=$(xwd -root -silent | convert xwd:- -format '%[fx:standard_deviation]' info: 2>/dev/null || echo 0)

status=0
wait "$example" || status=$?
fail=0
report() { echo "$name: $*"; fail=1; }
# The README shows the script as it is.
python3 - "$source_dir/README.md" "$source_dir/examples/$name" "$name" <<'PY' || report "the README does not show examples/$name as it is"
import sys
readme, body, name = open(sys.argv[1]).read(), open(sys.argv[2]).read(), sys.argv[3]
sys.exit(0 if "<!-- example: %s -->\n```bash\n%s```\n" % (name, body) in readme else 1)
PY
[ "$status" -eq 0 ] || report "exited with status $status"
grep -q '^error ' "$work/out" && report "a call failed: $(grep '^error ' "$work/out" | head -3)"
for line in "$@"; do
  grep -q "^$line" "$work/out" || report "no line starting \"$line\""
done
awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' || report "no picture on screen (spread $spread)"
grep -q 'ERROR' "$LUMORRA_LOG_FILE" 2>/dev/null && report "the log holds ERROR lines: $(grep ERROR "$LUMORRA_LOG_FILE" | head -3)"
if [ "$fail" -ne 0 ]; then
  echo "--- what it printed"; cat "$work/out"
  exit 1
fi
echo "$name played (screen spread $spread)"
