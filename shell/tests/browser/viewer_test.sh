#!/usr/bin/env bash
# The viewer end to end in the real WebKitGTK window under a virtual display: the program opens
# the bundled sample, the page streams and draws it, and a script driving the page takes a
# snapshot once the last shard is drawn, clicks a wall and exports a GLB. This script then checks
# the snapshot's pixels inside the model's projected box, the wall's property sets and the GLB in
# Downloads (with the glTF validator when it is installed).
#   viewer_test.sh BRISEL SAMPLE.ifc page|builtin SOURCE_DIR
# Skips (77) without xvfb-run, node or a built viewer page. BRISEL_VIEWER_TEST_SECONDS (default
# 200) bounds the program's run.
set -u
exe=$1
sample=$2
page_kind=$3
root=$4
here=$(cd "$(dirname "$0")" && pwd)
limit=${BRISEL_VIEWER_TEST_SECONDS:-200}

skip() { echo "skipped: $*"; exit 77; }
[ "$page_kind" = page ] || skip "the viewer page is not built (frontend/dist)"
command -v xvfb-run >/dev/null 2>&1 || skip "xvfb-run is not installed"
command -v node >/dev/null 2>&1 || skip "node is not installed"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A user of its own: nothing of the real user's settings, cache or Downloads is read or changed,
# and a running viewer of that user is not handed the file.
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/home/.local/share \
  XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache XDG_STATE_HOME=$tmp/home/.local/state
unset BRISEL_SNAPSHOT_DELAY_MS BRISEL_DEMESH_REPORT
downloads=$HOME/Downloads
shot=$tmp/shot.png

fail() {
  echo "FAIL: $*"
  if [ -s "$shot" ]; then cp "$shot" "$PWD/viewer_test_failed.png" && echo "snapshot kept: $PWD/viewer_test_failed.png"; fi
  echo "--- stdout"; cat "$tmp/out"
  echo "--- stderr"; tail -n 60 "$tmp/err"
  exit 1
}
line_of() { grep -F -- "$1" "$tmp/out" | tail -n 1; }

status=0
IFC_AUTO_OPEN=$sample BRISEL_TEST_SCRIPT=$here/page_check.js BRISEL_SNAPSHOT=$shot \
  timeout -k 10 $((limit + 30)) xvfb-run -a -s "-screen 0 1600x1000x24" \
  timeout -k 5 "$limit" "$exe" > "$tmp/out" 2> "$tmp/err" || status=$?
[ "$status" -eq 124 ] && fail "the viewer did not finish within ${limit} s"
grep -qF "[check] FAIL" "$tmp/out" && fail "$(line_of "[check] FAIL")"
[ "$status" -eq 0 ] || fail "the viewer exited with $status"
grep -qF "[viewer] model-ready" "$tmp/out" || fail "the last shard was never drawn"
grep -qF "[check] done" "$tmp/out" || fail "the page check did not finish"

# The model is drawn: inside its projected box the snapshot is not the background, around it is.
[ -s "$shot" ] || fail "no snapshot"
box=$(line_of "[check] box=" | sed -n 's/.*box=\([-0-9,]*\).*/\1/p')
canvas=$(line_of "[check] box=" | sed -n 's/.*canvas=\([-0-9,]*\).*/\1/p')
[ -n "$box" ] && [ -n "$canvas" ] || fail "no model box reported"
pixels=$(node "$here/box_pixels.mjs" "$shot" "$box" "$canvas") || fail "snapshot not readable: $pixels"
echo "snapshot: box=$box canvas=$canvas $pixels"
node -e '
  const p = JSON.parse(process.argv[1]);
  process.exit(p.boxPixels > 1000 && p.drawnInBox >= 0.2 && p.backgroundOutside >= 0.6 ? 0 : 1);
' "$pixels" || fail "the snapshot does not show the model inside its box: $pixels"

# The clicked wall shows its property sets.
clicked=$(line_of "[check] clicked wall=")
echo "$clicked"
case "$clicked" in *Pset_WallCommon*panel=true*) ;; *) fail "the wall's property sets are not shown" ;; esac
wall=$(echo "$clicked" | sed -n 's/.*wall=\([0-9]*\).*/\1/p')
grep -F "[viewer] properties expressId=$wall sets=" "$tmp/out" | grep -qF Pset_WallCommon ||
  fail "the page did not report the property sets of #$wall"

# The GLB export landed in Downloads (created on the way) and is valid glTF.
glb=$downloads/small-house.glb
grep -qF "[viewer] export-glb Saved $glb" "$tmp/out" || fail "no export message for $glb"
[ -s "$glb" ] || fail "$glb was not written"
[ "$(head -c 4 "$glb")" = glTF ] || fail "$glb is not a GLB file"
ls "$downloads" | grep -q '\.tmp$' && fail "a temporary file was left in Downloads"
validator=$root/export/tests/node
if [ -d "$validator/node_modules/gltf-validator" ]; then
  report=$(node "$validator/check_glb.mjs" "$glb") || fail "the glTF check could not run: $report"
  echo "glTF check: $report"
  node -e 'process.exit(JSON.parse(process.argv[1]).errors === 0 ? 0 : 1)' "$report" ||
    fail "the glTF validator reports errors: $report"
else
  echo "gltf-validator is not installed (npm ci in export/tests/node): validation skipped"
fi
echo "viewer check passed"
exit 0
