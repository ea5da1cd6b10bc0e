// Meshes of the plain geometry reply (a file opened by its bytes) in the form the shards give.
// Numbers that were not finite arrive as null; they become 0 so that bounds stay usable.

const floats = (list) => Float32Array.from(Array.isArray(list) ? list : [], (v) => (typeof v === 'number' ? v : 0));

export function meshesFromGeometryReply(reply) {
  const meshes = reply && Array.isArray(reply.meshes) ? reply.meshes : [];
  return meshes.map((m) => ({
    expressId: m.expressId >>> 0,
    positions: floats(m.positions),
    normals: floats(m.normals),
    indices: Uint32Array.from(Array.isArray(m.indices) ? m.indices : [], (v) => (Number.isInteger(v) && v >= 0 ? v : 0xffffffff)),
    color: Array.isArray(m.color) && m.color.length === 4 ? m.color.map((c) => (typeof c === 'number' ? c : 1)) : [0.8, 0.8, 0.8, 1],
  }));
}
