import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { decodeShard, ShardFormatError } from '../src/shard.js';
import { packShard, triangle } from './helpers/pack.js';

describe('decodeShard', () => {
  test('reads header progress and every mesh slice by its own offsets', () => {
    const a = { expressId: 7, positions: [1, 2, 3, 4, 5, 6, 7, 8, 9], normals: [], indices: [0, 1, 2], color: [0.25, 0.5, 0.75, 1] };
    const b = { expressId: 4294967295, positions: [10, 11, 12, 13, 14, 15], normals: [0, 1, 0, 0, 1, 0], indices: [1, 0, 1], color: [1, 0, 0, 0.5] };
    const shard = decodeShard(packShard([a, b], 128, 3000));
    assert.equal(shard.processed, 128);
    assert.equal(shard.total, 3000);
    assert.equal(shard.meshes.length, 2);
    const [ma, mb] = shard.meshes;
    assert.equal(ma.expressId, 7);
    assert.deepEqual([...ma.positions], a.positions);
    assert.equal(ma.normals.length, 0, 'a mesh without normals keeps an empty list');
    assert.deepEqual(ma.color, [0.25, 0.5, 0.75, 1]);
    assert.equal(mb.expressId, 4294967295);
    assert.deepEqual([...mb.positions], b.positions, 'second mesh starts at positions offset 9');
    assert.deepEqual([...mb.normals], b.normals);
    assert.deepEqual([...mb.indices], [1, 0, 1], 'indices are not rebased');
    assert.deepEqual(mb.color, [1, 0, 0, 0.5]);
  });

  test('a header alone is an empty shard', () => {
    assert.deepEqual(decodeShard(packShard([], 5, 9)), { processed: 5, total: 9, meshes: [] });
  });

  test('reads a shard that sits at an unaligned place inside a larger buffer', () => {
    const packed = new Uint8Array(packShard([triangle(3)]));
    const outer = new Uint8Array(packed.length + 1);
    outer.set(packed, 1);
    const shard = decodeShard(outer.subarray(1));
    assert.deepEqual([...shard.meshes[0].positions], triangle(3).positions);
    assert.deepEqual([...shard.meshes[0].indices], [0, 1, 2]);
  });

  const corrupt = (edit) => {
    const buf = packShard([triangle(1), triangle(2)]);
    edit(new DataView(buf));
    return buf;
  };
  const rejects = [
    ['a buffer shorter than the header', new ArrayBuffer(31), /too short/],
    ['a wrong magic', corrupt((v) => v.setUint32(0, 0x46494342, true)), /magic 0x46494342/],
    ['another version', corrupt((v) => v.setUint32(4, 2, true)), /version 2/],
    ['a mesh count larger than the records present', corrupt((v) => v.setUint32(8, 3, true)), /size mismatch/],
    ['a huge count that would overflow 32-bit arithmetic', corrupt((v) => v.setUint32(12, 0xffffffff, true)), /size mismatch/],
    ['a truncated array', packShard([triangle(1)]).slice(0, -4), /size mismatch/],
    ['a mesh slice past the end of its array', corrupt((v) => v.setUint32(32 + 44 + 4, 10, true)), /mesh 1: positions 10\+9 outside the 18 values/],
    ['an index slice past the end', corrupt((v) => v.setUint32(32 + 24, 7, true)), /mesh 0: indices/],
    ['something that is not bytes', 'BCFI', /not a byte buffer/],
  ];
  for (const [name, input, message] of rejects) {
    test(`rejects ${name}`, () => {
      assert.throws(() => decodeShard(input), (e) => e instanceof ShardFormatError && message.test(e.message));
    });
  }
});
