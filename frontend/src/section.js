// The section plane in the page's frame. Axes are named as in the file (z up); the page draws
// Y-up with file (x, y, z) at page (x, z, -y). The plane keeps the side with the smaller file
// coordinate (below a horizontal cut, behind a vertical one); `flip` keeps the other side.
// A plane is { normal: [x, y, z], constant }: a page point p is kept when normal·p + constant >= 0.

export const SECTION_AXES = ['x', 'y', 'z'];

// The page axis and sign of a file axis: file x = page x, file y = -page z, file z = page y.
const PAGE_AXIS = { x: [0, 1], y: [2, -1], z: [1, 1] };

// box: { min: [x, y, z], max: [x, y, z] } in page coordinates; t: 0..1 along the file axis.
// -> { plane, position } with position the cut's file-axis coordinate in page units (metres),
// or null for an unknown axis or an empty box.
export function sectionPlane(axis, box, t, flip = false) {
  const a = PAGE_AXIS[axis];
  if (!a || !box) return null;
  const [k, sign] = a;
  // The range of the file coordinate over the box.
  const lo = sign > 0 ? box.min[k] : -box.max[k];
  const hi = sign > 0 ? box.max[k] : -box.min[k];
  if (!(hi >= lo) || !Number.isFinite(lo) || !Number.isFinite(hi)) return null;
  const tt = Math.min(1, Math.max(0, Number.isFinite(t) ? t : 0.5));
  const position = lo + (hi - lo) * tt;
  // Kept: file coordinate <= position, i.e. sign * p[k] <= position.
  const normal = [0, 0, 0];
  normal[k] = -sign;
  let constant = position;
  if (flip) {
    normal[k] = sign;
    constant = -position;
  }
  return { plane: { normal, constant }, position };
}

export function keeps(plane, p) {
  return plane.normal[0] * p[0] + plane.normal[1] * p[1] + plane.normal[2] * p[2] + plane.constant >= 0;
}
