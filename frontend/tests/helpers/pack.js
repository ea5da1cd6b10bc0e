// Writes shards the way the native side packs them, for feeding the reader in tests.
export function packShard(meshes, processed = 0, total = 0) {
  const n = meshes.length;
  const P = meshes.reduce((s, m) => s + m.positions.length, 0);
  const N = meshes.reduce((s, m) => s + (m.normals || []).length, 0);
  const I = meshes.reduce((s, m) => s + m.indices.length, 0);
  const buf = new ArrayBuffer(32 + 44 * n + 4 * (P + N + I));
  const v = new DataView(buf);
  [0x49464342, 1, n, P, N, I, processed, total].forEach((x, i) => v.setUint32(4 * i, x, true));
  let po = 0, no = 0, io = 0;
  meshes.forEach((m, k) => {
    const r = 32 + 44 * k;
    const normals = m.normals || [];
    [m.expressId, po, m.positions.length, no, normals.length, io, m.indices.length]
      .forEach((x, i) => v.setUint32(r + 4 * i, x, true));
    (m.color || [1, 1, 1, 1]).forEach((c, i) => v.setFloat32(r + 28 + 4 * i, c, true));
    po += m.positions.length; no += normals.length; io += m.indices.length;
  });
  let at = 32 + 44 * n;
  for (const m of meshes) for (const x of m.positions) { v.setFloat32(at, x, true); at += 4; }
  for (const m of meshes) for (const x of m.normals || []) { v.setFloat32(at, x, true); at += 4; }
  for (const m of meshes) for (const x of m.indices) { v.setUint32(at, x, true); at += 4; }
  return buf;
}

// A triangle mesh with one face, for tests that need some geometry.
export function triangle(expressId, color = [0.5, 0.5, 0.5, 1], z = 0) {
  return {
    expressId,
    positions: [0, 0, z, 1, 0, z, 0, 1, z],
    normals: [0, 0, 1, 0, 0, 1, 0, 0, 1],
    indices: [0, 1, 2],
    color,
  };
}
