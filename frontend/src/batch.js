// Merges the meshes of one shard into at most two draw batches (opaque and see-through), so a
// shard costs one or two draw calls instead of one per element. Each batch keeps the vertex and
// index range of every element, which picking and highlighting use.

const OPAQUE_ALPHA = 0.999;

function validMesh(mesh) {
  const vertexCount = Math.floor(mesh.positions.length / 3);
  if (vertexCount === 0) return false;
  const idx = mesh.indices;
  if (idx.length < 3) return false;
  for (let i = 0; i < idx.length; i++) if (idx[i] >= vertexCount) return false;
  // One non-finite coordinate would make the model's bounds, and so the camera fit, NaN.
  const pos = mesh.positions;
  for (let i = 0; i < vertexCount * 3; i++) if (!Number.isFinite(pos[i])) return false;
  return true;
}

// Area-weighted vertex normals for a mesh that came without usable normals.
export function computeNormals(positions, indices, vertexCount) {
  const n = new Float32Array(vertexCount * 3);
  for (let t = 0; t + 2 < indices.length; t += 3) {
    const a = indices[t] * 3, b = indices[t + 1] * 3, c = indices[t + 2] * 3;
    const ux = positions[b] - positions[a], uy = positions[b + 1] - positions[a + 1], uz = positions[b + 2] - positions[a + 2];
    const vx = positions[c] - positions[a], vy = positions[c + 1] - positions[a + 1], vz = positions[c + 2] - positions[a + 2];
    const nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    n[a] += nx; n[a + 1] += ny; n[a + 2] += nz;
    n[b] += nx; n[b + 1] += ny; n[b + 2] += nz;
    n[c] += nx; n[c + 1] += ny; n[c + 2] += nz;
  }
  for (let v = 0; v < n.length; v += 3) {
    const len = Math.hypot(n[v], n[v + 1], n[v + 2]);
    if (len > 0) { n[v] /= len; n[v + 1] /= len; n[v + 2] /= len; } else { n[v + 1] = 1; }
  }
  return n;
}

function clamp01(x) {
  return Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : 1;
}

function mergeInto(meshes) {
  let vertices = 0, indexCount = 0;
  for (const m of meshes) { vertices += Math.floor(m.positions.length / 3); indexCount += m.indices.length - (m.indices.length % 3); }
  const positions = new Float32Array(vertices * 3);
  const normals = new Float32Array(vertices * 3);
  const colors = new Float32Array(vertices * 4);
  const indices = vertices > 65535 ? new Uint32Array(indexCount) : new Uint16Array(indexCount);
  const ranges = [];
  let v0 = 0, i0 = 0;
  for (const m of meshes) {
    const vc = Math.floor(m.positions.length / 3);
    const ic = m.indices.length - (m.indices.length % 3);
    positions.set(m.positions.subarray(0, vc * 3), v0 * 3);
    const n = m.normals.length >= vc * 3 ? m.normals.subarray(0, vc * 3) : computeNormals(m.positions, m.indices.subarray(0, ic), vc);
    normals.set(n, v0 * 3);
    const [r, g, b, a] = m.color.map(clamp01);
    for (let o = v0 * 4, end = (v0 + vc) * 4; o < end; o += 4) {
      colors[o] = r; colors[o + 1] = g; colors[o + 2] = b; colors[o + 3] = a;
    }
    const src = m.indices;
    for (let i = 0; i < ic; i++) indices[i0 + i] = src[i] + v0;
    ranges.push({ expressId: m.expressId, vertexStart: v0, vertexCount: vc, indexStart: i0, indexCount: ic, color: [r, g, b, a] });
    v0 += vc;
    i0 += ic;
  }
  return { positions, normals, colors, indices, ranges, bounds: boundsOf(positions) };
}

// The box of the positions and the radius of the sphere around its centre that holds them all,
// computed as the drawing library computes a geometry's bounds, so they need not be computed
// again where the batch is drawn.
function boundsOf(positions) {
  let x0 = Infinity, y0 = Infinity, z0 = Infinity, x1 = -Infinity, y1 = -Infinity, z1 = -Infinity;
  for (let i = 0; i < positions.length; i += 3) {
    const x = positions[i], y = positions[i + 1], z = positions[i + 2];
    if (x < x0) x0 = x; if (x > x1) x1 = x;
    if (y < y0) y0 = y; if (y > y1) y1 = y;
    if (z < z0) z0 = z; if (z > z1) z1 = z;
  }
  const cx = (x0 + x1) * 0.5, cy = (y0 + y1) * 0.5, cz = (z0 + z1) * 0.5;
  let r2 = 0;
  for (let i = 0; i < positions.length; i += 3) {
    const dx = cx - positions[i], dy = cy - positions[i + 1], dz = cz - positions[i + 2];
    r2 = Math.max(r2, dx * dx + dy * dy + dz * dz);
  }
  return { min: [x0, y0, z0], max: [x1, y1, z1], radius: Math.sqrt(r2) };
}

// Returns { opaque, transparent, skipped }: each batch is null when it holds no mesh; skipped
// counts meshes dropped for having no triangles, indices past their own vertices or
// coordinates that are not finite.
export function buildBatches(meshes) {
  const opaque = [], transparent = [];
  let skipped = 0;
  for (const m of meshes) {
    if (!validMesh(m)) { skipped++; continue; }
    (clamp01(m.color[3]) < OPAQUE_ALPHA ? transparent : opaque).push(m);
  }
  return {
    opaque: opaque.length ? mergeInto(opaque) : null,
    transparent: transparent.length ? mergeInto(transparent) : null,
    skipped,
  };
}

// The element whose triangles hold index position `triangle` (as a ray hit reports it).
export function rangeOfTriangle(ranges, triangle) {
  const at = triangle * 3;
  let lo = 0, hi = ranges.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const r = ranges[mid];
    if (at < r.indexStart) hi = mid - 1;
    else if (at >= r.indexStart + r.indexCount) lo = mid + 1;
    else return r;
  }
  return null;
}
