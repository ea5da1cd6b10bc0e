#!/usr/bin/env bash
# End to end under a virtual display: the program opens its window on IFC_AUTO_OPEN, the page's
# console reaches standard output as [webview:...] lines, and a second launch hands its file
# over and exits 0. Skips (77) when xvfb-run is not installed.
#   window_handoff_test.sh BRISEL FIXTURE.ifc builtin|page
set -u
exe=$1
fixture=$2
page_kind=${3:-page}
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run not installed: skipped"; exit 77; }

tmp=$(mktemp -d)
pid_file=$tmp/pid
cleanup() {
  if [ -s "$pid_file" ]; then kill "$(cat "$pid_file")" 2>/dev/null; fi
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# An isolated user who has accepted the notice.
mkdir -p "$tmp/home/.local/share/TARNOK/Brisel" "$tmp/run" "$tmp/other"
chmod 700 "$tmp/run"
printf 1 > "$tmp/home/.local/share/TARNOK/Brisel/eula-accepted"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME BRISEL_SNAPSHOT

IFC_AUTO_OPEN=$fixture timeout 60 xvfb-run -a sh -c '"$1" & echo $! > "$2"; wait' sh "$exe" "$pid_file" \
  > "$tmp/out" 2> "$tmp/err" &

wait_for() {  # FILE TEXT SECONDS
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
fail() {
  echo "FAIL: $*"
  echo "--- stdout"; cat "$tmp/out"
  echo "--- stderr"; cat "$tmp/err"
  exit 1
}

wait_for "$tmp/out" "[webview:" 40 || fail "no [webview:...] line on standard output"
wait_for "$tmp/err" "[native] open requested: $fixture" 5 || fail "the page was not handed $fixture"
if [ "$page_kind" = builtin ]; then
  wait_for "$tmp/out" "[webview:log] open $fixture" 10 || fail "the page did not receive $fixture"
fi

(cd "$tmp/other" && env -u IFC_AUTO_OPEN timeout 20 "$exe" other.ifc) || fail "second launch exited with $?"
wait_for "$tmp/err" "[native] open requested: $tmp/other/other.ifc" 10 || fail "the running instance did not get the hand-off"
if [ "$page_kind" = builtin ]; then
  wait_for "$tmp/out" "[webview:log] open $tmp/other/other.ifc" 10 || fail "the page did not receive the handed-over file"
fi
echo "--- stdout"; cat "$tmp/out"
exit 0
