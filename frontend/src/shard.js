// Reader of the packed geometry shards the native side streams: a 32-byte header, one 44-byte
// record per mesh, then the flat position, normal and index arrays. Every field is 4 bytes,
// little-endian. The reader trusts nothing: every count is checked against the bytes present.

export const SHARD_MAGIC = 0x49464342; // "BCFI" in file order
export const SHARD_VERSION = 1;
export const HEADER_BYTES = 32;
export const RECORD_BYTES = 44;

export class ShardFormatError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ShardFormatError';
  }
}

const littleEndianHost = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function asBytes(data) {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new ShardFormatError('shard is not a byte buffer');
}

// A typed view when the bytes sit 4-aligned on a little-endian host (no copy), else a copy read
// field by field, so the values are the same on every host.
function typedArray(Type, bytes, view, byteOffset, count, littleGetter) {
  const absolute = bytes.byteOffset + byteOffset;
  if (littleEndianHost && absolute % 4 === 0) return new Type(bytes.buffer, absolute, count);
  const out = new Type(count);
  for (let i = 0; i < count; i++) out[i] = littleGetter(view, byteOffset + 4 * i);
  return out;
}

const readF32 = (v, o) => v.getFloat32(o, true);
const readU32 = (v, o) => v.getUint32(o, true);

// Decodes one shard. Returns { processed, total, meshes } where each mesh is
// { expressId, positions: Float32Array, normals: Float32Array, indices: Uint32Array, color: [r,g,b,a] }.
// The arrays of a mesh are views of its own slice of the shard's arrays.
export function decodeShard(data) {
  const bytes = asBytes(data);
  if (bytes.byteLength < HEADER_BYTES) {
    throw new ShardFormatError(`shard too short: ${bytes.byteLength} bytes, the header needs ${HEADER_BYTES}`);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const magic = view.getUint32(0, true);
  if (magic !== SHARD_MAGIC) {
    throw new ShardFormatError(`not a geometry shard: magic 0x${magic.toString(16).padStart(8, '0')}`);
  }
  const version = view.getUint32(4, true);
  if (version !== SHARD_VERSION) throw new ShardFormatError(`unsupported shard version ${version}`);
  const meshCount = view.getUint32(8, true);
  const positionsLen = view.getUint32(12, true);
  const normalsLen = view.getUint32(16, true);
  const indicesLen = view.getUint32(20, true);
  const processed = view.getUint32(24, true);
  const total = view.getUint32(28, true);

  // Plain numbers stay exact here: the sum is far below 2^53.
  const expected = HEADER_BYTES + RECORD_BYTES * meshCount + 4 * (positionsLen + normalsLen + indicesLen);
  if (bytes.byteLength !== expected) {
    throw new ShardFormatError(
      `shard size mismatch: ${bytes.byteLength} bytes, header describes ${expected}`);
  }

  const positionsAt = HEADER_BYTES + RECORD_BYTES * meshCount;
  const normalsAt = positionsAt + 4 * positionsLen;
  const indicesAt = normalsAt + 4 * normalsLen;
  const allPositions = typedArray(Float32Array, bytes, view, positionsAt, positionsLen, readF32);
  const allNormals = typedArray(Float32Array, bytes, view, normalsAt, normalsLen, readF32);
  const allIndices = typedArray(Uint32Array, bytes, view, indicesAt, indicesLen, readU32);

  const slice = (what, array, offset, len, k) => {
    if (offset + len > array.length) {
      throw new ShardFormatError(
        `mesh ${k}: ${what} ${offset}+${len} outside the ${array.length} values of the shard`);
    }
    return array.subarray(offset, offset + len);
  };

  const meshes = new Array(meshCount);
  for (let k = 0; k < meshCount; k++) {
    const r = HEADER_BYTES + RECORD_BYTES * k;
    const u = (o) => view.getUint32(r + o, true);
    meshes[k] = {
      expressId: u(0),
      positions: slice('positions', allPositions, u(4), u(8), k),
      normals: slice('normals', allNormals, u(12), u(16), k),
      indices: slice('indices', allIndices, u(20), u(24), k),
      color: [view.getFloat32(r + 28, true), view.getFloat32(r + 32, true),
        view.getFloat32(r + 36, true), view.getFloat32(r + 40, true)],
    };
  }
  return { processed, total, meshes };
}
