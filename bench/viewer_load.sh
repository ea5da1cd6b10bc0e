#!/usr/bin/env bash
# Opens IFC files in the viewer under a virtual display (software rendering) and measures the
# page's load next to the engine's stream: seconds from the page's open to "model-ready" against
# the engine's streaming total, the page's own figures (taking in shards, decoding on its worker,
# drawing) and how the view answers the mouse wheel while the model streams in.
#   bench/viewer_load.sh BUILD_DIR FILE.ifc [FILE.ifc ...]
# BUILD_DIRS="dirA dirB" instead of BUILD_DIR (pass "-") measures several builds, alternating
# per file, for side-by-side figures. Each run has its own empty cache, so no run replays another.
# Prints one JSON line per run; BENCH_TIMELINE=1 adds the shards the engine had ready against those
# the page had taken in, once a second. BRISEL_BENCH_SECONDS (default 240) bounds one run;
# BENCH_SHOTS (default /tmp) is where each run's snapshot is kept.
set -u
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { echo "usage: bench/viewer_load.sh BUILD_DIR FILE.ifc [FILE.ifc ...]" >&2; exit 2; }
builds=$1
shift
[ "$builds" = - ] && builds=${BUILD_DIRS:?BUILD_DIRS is empty}
limit=${BRISEL_BENCH_SECONDS:-240}
command -v xvfb-run >/dev/null || { echo "bench/viewer_load.sh: xvfb-run is not installed" >&2; exit 2; }
command -v perl >/dev/null || { echo "bench/viewer_load.sh: perl is needed for the line times" >&2; exit 2; }

run_one() {
  local build=$1 file=$2 exe=$1/shell/brisel
  [ -x "$exe" ] || { echo "{\"build\":\"$build\",\"error\":\"$exe not built\"}"; return; }
  local tmp
  tmp=$(mktemp -d)
  mkdir -p "$tmp/home" "$tmp/run"
  chmod 700 "$tmp/run"
  local shot=$tmp/shot.png
  # Every line carries the seconds since the start, from one clock for both streams.
  local t0
  t0=$(perl -MTime::HiRes=time -e 'printf "%.6f", time')
  local stamp='$| = 1; my $t0 = shift; while (<STDIN>) { printf "%.3f %s", time - $t0, $_ }'
  HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/home/.local/share \
    XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache \
    IFC_AUTO_OPEN=$file BRISEL_TEST_SCRIPT=$here/viewer_load_check.js BRISEL_SNAPSHOT=$shot \
    timeout -k 10 "$limit" xvfb-run -a -s "-screen 0 1600x1000x24" "$exe" \
    > >(perl -MTime::HiRes=time -e "$stamp" "$t0" > "$tmp/out") \
    2> >(perl -MTime::HiRes=time -e "$stamp" "$t0" > "$tmp/err")
  local status=$?
  sleep 0.5
  local name
  name=$(basename "$file")
  mkdir -p "${BENCH_SHOTS:-/tmp}"
  [ -s "$shot" ] && cp "$shot" "${BENCH_SHOTS:-/tmp}/viewer_load-$(basename "$build")-$name.png"
  node -e '
    const fs = require("fs");
    const [out, err, build, file, status, shotDir] = process.argv.slice(1);
    const lines = fs.readFileSync(out, "utf8").split("\n").concat(fs.readFileSync(err, "utf8").split("\n"));
    const at = (re) => { for (const l of lines) { const m = l.match(re); if (m) return m; } return null; };
    const open = at(/^([0-9.]+) \[webview:info\] \[viewer\] open path=/);
    const ready = at(/^([0-9.]+) \[webview:info\] \[viewer\] model-ready (.*)$/);
    const engine = at(/^([0-9.]+) \[native-geo\] streaming meshes=([0-9]+) shards=([0-9]+) parse\+mesh_ms=([0-9]+) total_ms=([0-9]+)/);
    const times = at(/\[viewer\] load-times (.*)$/);
    const bench = at(/\[bench\] (phase=.*)$/);
    const timeline = at(/\[bench\] timeline (.*)$/);
    const r = { build, file: require("path").basename(file), status: Number(status) };
    if (open && ready) r.openToReadyS = +(ready[1] - open[1]).toFixed(3);
    if (ready) r.modelReady = ready[2];
    if (engine) { r.engineTotalS = +(engine[5] / 1000).toFixed(3); r.engineShards = +engine[3]; r.engineEndAtS = +(+engine[1] - (open ? +open[1] : 0)).toFixed(3); }
    if (r.openToReadyS && r.engineTotalS) r.ratio = +(r.openToReadyS / r.engineTotalS).toFixed(3);
    if (times) r.pageTimes = times[1];
    if (bench) r.duringStream = bench[1];
    if (timeline && process.env.BENCH_TIMELINE) r.timeline = timeline[1];
    if (!ready) r.lastLines = lines.filter(Boolean).slice(-8);
    console.log(JSON.stringify(r));
  ' "$tmp/out" "$tmp/err" "$build" "$file" "$status"
  rm -rf "$tmp"
}

for file in "$@"; do
  for build in $builds; do run_one "$build" "$file"; done
done
