#!/bin/sh
# probe run and probe decode-all exit 1 when nothing could be read, and 0 on a sound file.
probe="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
: > "$dir/empty.ifc"
printf 'just some text\n' > "$dir/text.ifc"
printf "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\n#1=IFCCARTESIANPOINT((0.,0.,0.));\nENDSEC;\nEND-ISO-10303-21;\n" > "$dir/sound.ifc"
fail=0
for cmd in run decode-all; do
  for f in empty text; do
    "$probe" $cmd "$dir/$f.ifc" > /dev/null 2>&1
    rc=$?
    [ $rc -eq 1 ] || { echo "probe $cmd on $f: exit $rc, want 1"; fail=1; }
  done
  "$probe" $cmd "$dir/sound.ifc" > /dev/null 2>&1
  rc=$?
  [ $rc -eq 0 ] || { echo "probe $cmd on a sound file: exit $rc, want 0"; fail=1; }
done
exit $fail
