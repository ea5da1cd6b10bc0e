#!/usr/bin/env bash
# The viewer end to end in the real WebKitGTK window under a virtual display: the program opens
# the bundled sample, the page streams and draws it, and a script driving the page takes a
# snapshot once the last shard is drawn, clicks a wall, walks the spatial tree, hides and
# isolates, exports GLB files, cuts the model with a section plane, measures a wall and installs
# an update offered by a loopback release feed. This script then checks the snapshots' pixels,
# the wall's property sets, the tree against the file, the GLB in Downloads (with the glTF
# validator when it is installed), the measured distance and the update's progress and error.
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
feed_pid=
cleanup() {
  if [ -n "$feed_pid" ]; then kill "$feed_pid" 2>/dev/null; wait "$feed_pid" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# A user of its own: nothing of the real user's settings, cache or Downloads is read or changed,
# and a running viewer of that user is not handed the file.
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/home/.local/share \
  XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache XDG_STATE_HOME=$tmp/home/.local/state
unset BRISEL_SNAPSHOT_DELAY_MS BRISEL_DEMESH_REPORT
downloads=$HOME/Downloads
shot=$tmp/shot.png
keep_shots() {
  for f in "$tmp"/shot*.png; do [ -s "$f" ] && cp "$f" "$PWD/viewer_test_failed$(basename "$f" .png | sed 's/^shot//').png"; done
  echo "snapshots kept: $PWD/viewer_test_failed*.png"
}

# The notice was accepted, so the page checks for updates at start and may install one.
mkdir -p "$XDG_DATA_HOME/TARNOK/Brisel"
printf 1 > "$XDG_DATA_HOME/TARNOK/Brisel/eula-accepted"
# The program runs from a folder of its own: the updater may only ever touch that copy.
mkdir -p "$tmp/opt"
ln "$exe" "$tmp/opt/brisel" 2>/dev/null || cp "$exe" "$tmp/opt/brisel"
program_sum=$(sha256sum "$tmp/opt/brisel" | cut -d' ' -f1)
node "$here/update_feed.mjs" "$tmp/feed.port" 9.9.9 $((limit + 60)) > "$tmp/feed.log" 2>&1 &
feed_pid=$!
for _ in $(seq 100); do [ -s "$tmp/feed.port" ] && break; sleep 0.1; done
[ -s "$tmp/feed.port" ] || { echo "FAIL: the loopback release feed did not start"; cat "$tmp/feed.log"; exit 1; }
export BRISEL_UPDATE_FEED_URL="http://127.0.0.1:$(cat "$tmp/feed.port")/products_files/brisel/"

fail() {
  echo "FAIL: $*"
  keep_shots
  echo "--- stdout"; cat "$tmp/out"
  echo "--- stderr"; tail -n 60 "$tmp/err"
  exit 1
}
line_of() { grep -F -- "$1" "$tmp/out" | tail -n 1; }

status=0
IFC_AUTO_OPEN=$sample BRISEL_TEST_SCRIPT=$here/page_check.js BRISEL_SNAPSHOT=$shot \
  timeout -k 10 $((limit + 30)) xvfb-run -a -s "-screen 0 1600x1000x24" \
  timeout -k 5 "$limit" "$tmp/opt/brisel" > "$tmp/out" 2> "$tmp/err" || status=$?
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

# The spatial tree lists the storey and every product of the file, under project, site and
# building.
tree=$(line_of "[check] tree ")
echo "$tree"
case "$tree" in *'storeys=["Ground Floor"]'*) ;; *) fail "the tree does not list the storey" ;; esac
case "$tree" in *'path=IfcProject>IfcSite>IfcBuilding>IfcBuildingStorey>'*) ;; *) fail "the tree's levels are not project, site, building, storey" ;; esac
listed=$(echo "$tree" | sed -n 's/.* ids=\([0-9,]*\).*/\1/p' | tr , '\n' | sort -n | tr '\n' ' ')
# Products of the sample: every spatial element and element record (not relations, types or
# geometry).
products=$(grep -oE '^#[0-9]+=IFC(SITE|BUILDING|BUILDINGSTOREY|WALL|SLAB|DOOR|WINDOW|OPENINGELEMENT)\(' "$sample" |
  sed 's/^#\([0-9]*\)=.*/\1/' | sort -n | tr '\n' ' ')
project=$(grep -oE '^#[0-9]+=IFCPROJECT\(' "$sample" | sed 's/^#\([0-9]*\)=.*/\1/')
[ "$listed" = "$project $products" ] || fail "the tree lists [$listed], the file has [$project $products]"
for w in 36 51 59 69 76 89 108 128; do
  echo " $listed " | grep -q " $w " || fail "#$w is missing from the tree"
done

# Selection follows both ways; hiding the storey hides its walls, showing all brings them back.
line_of "[check] tree-follows-view" | grep -qF "selected-row=true" || fail "the clicked wall is not selected in the tree"
sync=$(line_of "[check] view-follows-tree")
[ -n "$sync" ] && [ "$(echo "$sync" | sed -n 's/.*wall=\([0-9]*\).*/\1/p')" = "$(echo "$sync" | sed -n 's/.*selected=\([0-9]*\).*/\1/p')" ] ||
  fail "a tree click does not select in the view: $sync"
hid=$(line_of "[check] storey-hidden")
echo "$hid"
case "$hid" in *"triangles=0,0,0,0 after-show-all="*) ;; *) fail "hiding the storey left walls drawn: $hid" ;; esac
node -e '
  const m = process.argv[1].match(/after-show-all=([0-9,]*) hidden=0/);
  process.exit(m && m[1].split(",").length === 4 && m[1].split(",").every((n) => Number(n) > 0) ? 0 : 1);
' "$hid" || fail "show all did not bring every wall back: $hid"

# The whole model's export, then one of the isolated south wall: the file in Downloads (the
# second export replaced the first) is valid glTF and holds that wall only.
glb=$downloads/small-house.glb
grep -qF "[viewer] export-glb Saved $glb" "$tmp/out" || fail "no export message for $glb"
whole=$(line_of "[check] exported ")
case "$whole" in *" meshes=0"*|"") fail "the whole model's export is empty: $whole" ;; esac
iso=$(line_of "[check] isolated=")
echo "$iso"
case "$iso" in *"isolated=[51] others-triangles=0,0,0 exported-isolated $glb "*" meshes=1"*) ;;
  *) fail "isolating the south wall did not show and export only it: $iso" ;; esac
[ -s "$glb" ] || fail "$glb was not written"
[ "$(head -c 4 "$glb")" = glTF ] || fail "$glb is not a GLB file"
ls "$downloads" | grep -q '\.tmp$' && fail "a temporary file was left in Downloads"
nodes=$(node -e '
  const b = require("fs").readFileSync(process.argv[1]);
  const doc = JSON.parse(b.subarray(20, 20 + b.readUInt32LE(12)).toString("utf8"));
  console.log((doc.nodes || []).filter((n) => n.extras && "expressId" in n.extras).map((n) => n.extras.expressId).join(","));
' "$glb") || fail "the GLB's document is not readable"
[ "$nodes" = 51 ] || fail "the isolated export holds the elements [$nodes], not the south wall alone"
validator=$root/export/tests/node
if [ -d "$validator/node_modules/gltf-validator" ]; then
  report=$(node "$validator/check_glb.mjs" "$glb") || fail "the glTF check could not run: $report"
  echo "glTF check: $report"
  node -e 'process.exit(JSON.parse(process.argv[1]).errors === 0 ? 0 : 1)' "$report" ||
    fail "the glTF validator reports errors: $report"
else
  echo "gltf-validator is not installed (npm ci in export/tests/node): validation skipped"
fi

# A horizontal cut at mid-height, seen level from the side: above the cut's row the model's
# pixels are gone, below it they stay.
cut=$(line_of "[check] section ")
echo "$cut"
[ -s "$tmp/shot-front.png" ] && [ -s "$tmp/shot-cut.png" ] || fail "the section snapshots are missing"
position=$(echo "$cut" | sed -n 's/.*position=\([-0-9.]*\).*/\1/p')
model_mid=$(echo "$cut" | sed -n 's/.*model-mid=\([-0-9.]*\).*/\1/p')
node -e 'process.exit(Math.abs(Number(process.argv[1]) - Number(process.argv[2])) < 1e-3 ? 0 : 1)' "$position" "$model_mid" ||
  fail "the plane is not at mid-height: $cut"
place() { echo "$cut" | sed -n "s/.* $1: box=\([-0-9,]*\) canvas=\([-0-9,]*\) row=\([-0-9]*\).*/\1 \2 \3/p"; }
read -r front_box front_canvas front_row <<< "$(place front)"
read -r cut_box cut_canvas cut_row <<< "$(place cut)"
[ -n "$front_row" ] && [ -n "$cut_row" ] || fail "the section snapshots' places are not reported: $cut"
pixels=$(node "$here/section_pixels.mjs" "$tmp/shot-front.png" "$front_box" "$front_canvas" "$front_row" \
  "$tmp/shot-cut.png" "$cut_box" "$cut_canvas" "$cut_row") || fail "the section snapshots are not readable: $pixels"
echo "section pixels: $pixels"
node -e '
  const p = JSON.parse(process.argv[1]);
  const ok = p.before.above > 2000 && p.after.above <= p.before.above * 0.01 && p.after.below >= p.before.below * 0.5;
  process.exit(ok ? 0 : 1);
' "$pixels" || fail "the section did not clear the pixels above mid-height: $pixels"

# The south wall's face diagonal, corner to corner, is sqrt(10000^2 + 3000^2) mm in the file.
measured=$(line_of "[check] measured ")
echo "$measured"
case "$measured" in *'shown=true'*) ;; *) fail "the distance is not shown" ;; esac
mm=$(echo "$measured" | sed -n 's/.*text="Distance \([0-9.]*\) mm · \([0-9.]*\) m".*/\1 \2/p')
[ -n "$mm" ] || fail "the distance is not shown in millimetres and metres: $measured"
node -e '
  const [mm, m] = process.argv[1].split(" ").map(Number);
  const want = Math.hypot(10000, 3000);
  process.exit(Math.abs(mm - want) <= 1 && Math.abs(m * 1000 - want) <= 1 ? 0 : 1);
' "$mm" || fail "the measured distance is not $(node -e 'console.log(Math.hypot(10000, 3000).toFixed(3))') mm: $measured"

# The update: offered at start, installed on request, downloaded to 100 %, refused for its
# checksum, and the program file left as it was.
offered=$(line_of "[check] update-offered")
echo "$offered"
case "$offered" in *'version=9.9.9 notice="Brisel Desktop 9.9.9 is available."'*) ;; *) fail "the update is not offered: $offered" ;; esac
grep -qF "[viewer] update-progress 100" "$tmp/out" || fail "the update's progress never reached 100"
ended=$(line_of "[check] update-ended")
echo "$ended"
case "$ended" in *'progress=100 error="the update package does not match its checksum; it was not installed"'*) ;;
  *) fail "the update's end is not shown: $ended" ;; esac
case "$ended" in *'notice="The update could not be installed: the update package does not match its checksum'*) ;;
  *) fail "the update error is not in the notice: $ended" ;; esac
[ "$(sha256sum "$tmp/opt/brisel" | cut -d' ' -f1)" = "$program_sum" ] || fail "the program file was changed"
grep -qF "GET /products_files/brisel/brisel-9.9.9" "$tmp/feed.log" || fail "the package was never downloaded"
echo "viewer check passed"
exit 0
