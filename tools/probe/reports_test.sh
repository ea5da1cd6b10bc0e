#!/bin/sh
# What the probe commands say about two constructed models: probe element names the operand of a
# refused cut and why (an opening body with a face missing), and probe decode-all says how the
# plane-angle unit of a model that assigns none was decided; probe element lists the openings the
# run cuts from an element, those of the aggregate it is a part of included.
probe="$1"
src="$2"
fail=0
out=$("$probe" element "$src/geometry/tests/data/open-cutter-opening.ifc" 67)
for want in '"reason":"DegenerateOperand"' '"item":245' '"operand":"cutter"' '"operand_position":"second"' \
  '"fault":"open edges"' '"open_edges":4' \
  '"refused":"the cutter (IfcOpeningElement #245) is open: 4 edges that no other face meets"'; do
  case "$out" in
    *"$want"*) ;;
    *) echo "probe element: no $want in $out"; fail=1 ;;
  esac
done
out=$("$probe" decode-all "$src/processing/tests/data/round-windows-no-angle-unit.ifc")
for want in '"plane_angle_unit": "degrees"' '"plane_angle_to_radians": 0.017453292519943295' \
  'IfcTrimmedCurve #31 trims IfcCircle #30 at parameter 180'; do
  case "$out" in
    *"$want"*) ;;
    *) echo "probe decode-all: no $want in $out"; fail=1 ;;
  esac
done
# The cuts of that model hold.
out=$("$probe" element "$src/processing/tests/data/round-windows-no-angle-unit.ifc" 98)
case "$out" in
  *'"csg_failures":[]'*) ;;
  *) echo "probe element: the gable wall's cuts failed: $out"; fail=1 ;;
esac
# A wall (#10) whose opening (#30) voids it, and a part (#11) it aggregates: the part has the
# wall's opening, the wall its own, an unrelated element none.
model=$(mktemp)
trap 'rm -f "$model"' EXIT
printf '%s\n' "ISO-10303-21;" "HEADER;" "FILE_SCHEMA(('IFC4'));" "ENDSEC;" "DATA;" \
  "#10=IFCWALL('w',\$,\$,\$,\$,\$,\$,\$,\$);" "#11=IFCBUILDINGELEMENTPART('p',\$,\$,\$,\$,\$,\$,\$,\$);" \
  "#12=IFCSLAB('s',\$,\$,\$,\$,\$,\$,\$,\$);" "#30=IFCOPENINGELEMENT('o',\$,\$,\$,\$,\$,\$,\$,\$);" \
  "#40=IFCRELAGGREGATES('a',\$,\$,\$,#10,(#11));" "#41=IFCRELVOIDSELEMENT('v',\$,\$,\$,#10,#30);" \
  "ENDSEC;" "END-ISO-10303-21;" >"$model"
for case in '10 "openings":[30]' '11 "openings":[30]'; do
  id=${case%% *}
  want=${case#* }
  out=$("$probe" element "$model" "$id")
  case "$out" in
    *"$want"*) ;;
    *) echo "probe element $id: no $want in $out"; fail=1 ;;
  esac
done
out=$("$probe" element "$model" 12)
case "$out" in
  *'"openings"'*) echo "probe element 12: openings listed for an element without any: $out"; fail=1 ;;
esac
exit $fail
