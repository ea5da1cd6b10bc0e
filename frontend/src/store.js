// Reader of the entity store blob the native side answers for a file ("BRST", version 2): the
// project id, one record per product and per separately meshed type product, and the
// parent -> children lists of the spatial containment and aggregation tree. Little-endian, no
// padding. The reader trusts nothing: every count and length is checked against the bytes
// present. Texts other than the type name are decoded only when asked for, so a store of a
// very large model costs a few typed arrays, not millions of strings.

export const STORE_MAGIC = 0x42525354; // "BRST", bytes 54 53 52 42
export const STORE_VERSION = 2;
export const STORE_HEADER_BYTES = 16;
// expressId, flags and five empty strings: the smallest entity record.
const MIN_RECORD_BYTES = 4 + 1 + 5 * 4;

export const FLAG_GEOMETRY = 1;
export const FLAG_PROPERTY_SETS = 2;
export const FLAG_QUANTITY_SETS = 4;

// The texts of a record after its type name, in blob order.
const TEXT_FIELDS = ['globalId', 'name', 'description', 'objectType'];

export class StoreFormatError extends Error {
  constructor(message) {
    super(message);
    this.name = 'StoreFormatError';
  }
}

function asBytes(data) {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new StoreFormatError('entity store is not a byte buffer');
}

// Invalid UTF-8 becomes U+FFFD instead of failing the whole store.
const utf8 = new TextDecoder('utf-8', { fatal: false });

export class EntityStore {
  constructor(bytes, fields) {
    this.bytes = bytes;
    Object.assign(this, fields);
    this.indexById = new Map();
    for (let i = 0; i < this.count; i++) {
      // A repeated id keeps its first record, so lookups agree with the record order.
      if (!this.indexById.has(this.ids[i])) this.indexById.set(this.ids[i], i);
    }
  }

  has(id) { return this.indexById.has(id); }

  index(id) {
    const i = this.indexById.get(id);
    return i === undefined ? -1 : i;
  }

  typeOf(i) { return this.typeNames[this.typeIndex[i]]; }

  flagsOf(i) { return this.flags[i]; }

  // field: one of globalId, name, description, objectType.
  text(i, field) {
    const k = TEXT_FIELDS.indexOf(field);
    if (k < 0 || i < 0 || i >= this.count) return '';
    const at = this.textStart[i * 4 + k];
    const len = this.textLength[i * 4 + k];
    return len === 0 ? '' : utf8.decode(this.bytes.subarray(at, at + len));
  }

  // The whole record, for the few entities that are shown.
  entity(id) {
    const i = this.index(id);
    if (i < 0) return null;
    const flags = this.flags[i];
    const e = { expressId: this.ids[i], type: this.typeOf(i), flags };
    for (const f of TEXT_FIELDS) e[f] = this.text(i, f);
    e.hasGeometry = (flags & FLAG_GEOMETRY) !== 0;
    return e;
  }

  children(id) { return this.edges.get(id) || EMPTY; }
}

const EMPTY = Object.freeze([]);

// Decodes one blob into an EntityStore:
//   projectId, count, ids (Uint32Array), flags (Uint8Array), typeIndex (Uint32Array into
//   typeNames), textStart/textLength (4 per entity), edges (Map parent ->
//   array of children, in blob order; a parent listed twice keeps both lists' children).
export function decodeStore(data) {
  const bytes = asBytes(data);
  const size = bytes.byteLength;
  if (size < STORE_HEADER_BYTES + 4) {
    throw new StoreFormatError(`entity store too short: ${size} bytes, the smallest is ${STORE_HEADER_BYTES + 4}`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, size);
  const magic = view.getUint32(0, true);
  if (magic !== STORE_MAGIC) {
    throw new StoreFormatError(`not an entity store: magic 0x${magic.toString(16).padStart(8, '0')}`);
  }
  const version = view.getUint32(4, true);
  if (version !== STORE_VERSION) throw new StoreFormatError(`unsupported entity store version ${version}`);
  const count = view.getUint32(8, true);
  const projectId = view.getUint32(12, true);
  // Checked before anything is allocated from the count.
  if (count > Math.floor((size - STORE_HEADER_BYTES - 4) / MIN_RECORD_BYTES)) {
    throw new StoreFormatError(`entity store claims ${count} records, more than its ${size} bytes can hold`);
  }

  let at = STORE_HEADER_BYTES;
  // Messages are built only when a check fails: this loop runs once per product of the model.
  const truncated = (what) => new StoreFormatError(`entity store truncated in ${what()} at byte ${at}`);
  const u32 = (what) => {
    if (size - at < 4) throw truncated(what);
    const v = view.getUint32(at, true);
    at += 4;
    return v;
  };

  const ids = new Uint32Array(count);
  const flags = new Uint8Array(count);
  const typeNames = [];
  const typeByKey = new Map();
  const typeIndex = new Uint32Array(count);
  const textStart = new Uint32Array(count * 4);
  const textLength = new Uint32Array(count * 4);

  for (let i = 0; i < count; i++) {
    if (size - at < 9) throw truncated(() => `record ${i}`);
    ids[i] = view.getUint32(at, true);
    flags[i] = bytes[at + 4];
    const typeLen = view.getUint32(at + 5, true);
    at += 9;
    if (typeLen > size - at) throw truncated(() => `record ${i} type`);
    // Type names repeat: the bytes are the key, decoded once.
    const key = latin1Key(bytes, at, typeLen);
    let t = typeByKey.get(key);
    if (t === undefined) {
      t = typeNames.length;
      typeNames.push(utf8.decode(bytes.subarray(at, at + typeLen)));
      typeByKey.set(key, t);
    }
    typeIndex[i] = t;
    at += typeLen;
    for (let k = 0; k < 4; k++) {
      if (size - at < 4) throw truncated(() => `record ${i} ${TEXT_FIELDS[k]}`);
      const len = view.getUint32(at, true);
      at += 4;
      if (len > size - at) throw truncated(() => `record ${i} ${TEXT_FIELDS[k]}`);
      textStart[i * 4 + k] = at;
      textLength[i * 4 + k] = len;
      at += len;
    }
  }

  const listCount = u32(() => 'edge list count');
  // Every list is at least parent, count and one child.
  if (listCount > Math.floor((size - at) / 12)) {
    throw new StoreFormatError(`entity store claims ${listCount} edge lists, more than its bytes can hold`);
  }
  const edges = new Map();
  for (let l = 0; l < listCount; l++) {
    const parent = u32(() => `edge list ${l}`);
    const n = u32(() => `edge list ${l}`);
    if (n > (size - at) / 4) throw new StoreFormatError(`entity store truncated in edge list ${l} at byte ${at}`);
    let list = edges.get(parent);
    if (!list) edges.set(parent, (list = []));
    for (let c = 0; c < n; c++) {
      list.push(view.getUint32(at, true));
      at += 4;
    }
  }
  if (at !== size) throw new StoreFormatError(`entity store has ${size - at} bytes after its last edge list`);

  return new EntityStore(bytes, { projectId, count, ids, flags, typeNames, typeIndex, textStart, textLength, edges });
}

// One character per byte: a unique key for the bytes, without decoding them as UTF-8.
function latin1Key(bytes, at, len) {
  return len <= 64 ? String.fromCharCode.apply(null, bytes.subarray(at, at + len)) : latin1Long(bytes, at, len);
}

function latin1Long(bytes, at, len) {
  let s = '';
  for (let i = 0; i < len; i += 4096) s += String.fromCharCode.apply(null, bytes.subarray(at + i, at + Math.min(len, i + 4096)));
  return s;
}
