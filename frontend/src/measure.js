// Distances as the measuring tool shows them: in the file's length unit and in metres. The view
// works in metres; the file's unit comes from the stream's coordinates record as its length in
// metres (lengthUnitScale).

const UNITS = [
  [1, 'm'], [0.001, 'mm'], [0.01, 'cm'], [0.1, 'dm'], [1000, 'km'],
  [0.3048, 'ft'], [0.0254, 'in'], [0.9144, 'yd'], [1609.344, 'mi'],
];

// -> { scale, name }: a known unit's short name, or 'units' for any other scale. A missing or
// unusable scale counts as metres.
export function lengthUnit(scale) {
  if (typeof scale !== 'number' || !Number.isFinite(scale) || scale <= 0) return { scale: 1, name: 'm' };
  for (const [s, name] of UNITS) if (Math.abs(scale - s) <= s * 1e-9) return { scale, name };
  return { scale, name: 'units' };
}

// Decimals that show a tenth of a millimetre in a unit of `scale` metres.
function decimalsFor(scale) {
  return Math.min(8, Math.max(0, Math.ceil(4 + Math.log10(scale) - 1e-9)));
}

// -> { metres, inUnit, unit, text }, text e.g. "10440.3 mm · 10.440 m"; files in metres show one
// value only.
export function formatDistance(metres, scale) {
  const unit = lengthUnit(scale);
  const inUnit = metres / unit.scale;
  const m = `${metres.toFixed(3)} m`;
  if (unit.name === 'm') return { metres, inUnit, unit: unit.name, text: m };
  return { metres, inUnit, unit: unit.name, text: `${inUnit.toFixed(decimalsFor(unit.scale))} ${unit.name} · ${m}` };
}

// Which vertex a click snaps to: the candidate nearest to the click in screen pixels, when it
// lies within `radius`. candidates: [{ x, y, ... }]; returns the candidate or null.
export function snapCandidate(candidates, x, y, radius) {
  let best = null, bestD = radius;
  for (const c of candidates) {
    const d = Math.hypot(c.x - x, c.y - y);
    if (d <= bestD) { best = c; bestD = d; }
  }
  return best;
}
