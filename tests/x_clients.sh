#!/usr/bin/env bash
# x_clients.sh N: connects N short-lived X clients to $DISPLAY, two at a time (as two tests'
# launchers or xdotool calls would), prints how many the server refused and fails if any was.
set -u
n=${1:-2000}
if [ -z "${DISPLAY:-}" ]; then
  echo "no X server (scripts/test starts one)"
  exit 77
fi
one_loop() {
  local i refused=0
  for ((i = 0; i < n / 2; i++)); do
    xdotool getmouselocation >/dev/null 2>&1 || refused=$((refused + 1))
  done
  echo "$refused"
}
one_loop >"${TMPDIR:-/tmp}/x_clients.$$.a" &
b=$(one_loop)
wait
a=$(cat "${TMPDIR:-/tmp}/x_clients.$$.a")
rm -f "${TMPDIR:-/tmp}/x_clients.$$.a"
refused=$((a + b))
echo "$refused of $n X clients refused on $DISPLAY"
[ "$refused" -eq 0 ]
