// Writes entity store blobs the way the native side does, for cases the native fixture does not
// hold (malformed blobs, odd texts, large trees).
const enc = new TextEncoder();

// entities: [{ id, flags, type, globalId, name, description, objectType }] (texts as strings or
// Uint8Array); edges: [[parent, [children]]].
export function packStore({ projectId = 0, entities = [], edges = [] }) {
  let buf = new Uint8Array(1024);
  let view = new DataView(buf.buffer);
  let at = 0;
  const room = (n) => {
    if (at + n <= buf.length) return;
    const bigger = new Uint8Array(Math.max(buf.length * 2, at + n));
    bigger.set(buf);
    buf = bigger;
    view = new DataView(buf.buffer);
  };
  const u32 = (v) => { room(4); view.setUint32(at, v, true); at += 4; };
  const text = (t) => {
    const b = t instanceof Uint8Array ? t : enc.encode(t || '');
    u32(b.length);
    room(b.length);
    buf.set(b, at);
    at += b.length;
  };
  u32(0x42525354); u32(2); u32(entities.length); u32(projectId);
  for (const e of entities) {
    u32(e.id);
    room(1);
    buf[at++] = e.flags || 0;
    text(e.type || 'IfcWall');
    text(e.globalId); text(e.name); text(e.description); text(e.objectType);
  }
  u32(edges.length);
  for (const [parent, children] of edges) {
    u32(parent); u32(children.length);
    for (const c of children) u32(c);
  }
  return buf.slice(0, at);
}
