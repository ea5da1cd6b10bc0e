import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { buildBatches, rangeOfTriangle, computeNormals } from '../src/batch.js';
import { triangle } from './helpers/pack.js';

const mesh = (m) => ({ ...m, positions: Float32Array.from(m.positions), normals: Float32Array.from(m.normals || []), indices: Uint32Array.from(m.indices) });

describe('buildBatches', () => {
  test('merges meshes with rebased indices, per-vertex colours and one range per element', () => {
    const a = mesh(triangle(10, [1, 0, 0, 1]));
    const quad = mesh({ expressId: 11, positions: [0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0], normals: [], indices: [0, 1, 2, 0, 2, 3], color: [0, 1, 0, 1] });
    const { opaque, transparent, skipped } = buildBatches([a, quad]);
    assert.equal(transparent, null);
    assert.equal(skipped, 0);
    assert.deepEqual([...opaque.indices], [0, 1, 2, 3, 4, 5, 3, 5, 6]);
    assert.deepEqual([...opaque.colors.slice(0, 4)], [1, 0, 0, 1]);
    assert.deepEqual([...opaque.colors.slice(12, 16)], [0, 1, 0, 1]);
    assert.deepEqual(opaque.ranges.map((r) => [r.expressId, r.vertexStart, r.vertexCount, r.indexStart, r.indexCount]),
      [[10, 0, 3, 0, 3], [11, 3, 4, 3, 6]]);
    // The quad came without normals: they are computed, facing +z.
    assert.deepEqual([...opaque.normals.slice(9, 12)], [0, 0, 1]);
  });

  test('see-through colours go to their own batch', () => {
    const { opaque, transparent } = buildBatches([mesh(triangle(1, [1, 1, 1, 0.3])), mesh(triangle(2))]);
    assert.deepEqual(opaque.ranges.map((r) => r.expressId), [2]);
    assert.deepEqual(transparent.ranges.map((r) => r.expressId), [1]);
  });

  test('drops meshes that would read past their vertices or poison the bounds', () => {
    const bad = mesh({ ...triangle(5), indices: [0, 1, 3] });
    const empty = mesh({ ...triangle(6), indices: [] });
    const nan = mesh({ ...triangle(8), positions: [0, 0, 0, NaN, 0, 0, 0, 1, 0] });
    const { opaque, skipped } = buildBatches([bad, mesh(triangle(7)), empty, nan]);
    assert.equal(skipped, 3);
    assert.deepEqual(opaque.ranges.map((r) => r.expressId), [7]);
  });

  test('uses 32-bit indices once the batch has more than 65535 vertices', () => {
    const n = 70000;
    const big = mesh({ expressId: 1, positions: new Array(n * 3).fill(0), normals: [], indices: [0, 1, n - 1], color: [1, 1, 1, 1] });
    assert.ok(buildBatches([big]).opaque.indices instanceof Uint32Array);
    assert.ok(buildBatches([mesh(triangle(2))]).opaque.indices instanceof Uint16Array);
  });
});

describe('rangeOfTriangle', () => {
  const ranges = [{ expressId: 1, indexStart: 0, indexCount: 3 }, { expressId: 2, indexStart: 3, indexCount: 6 }, { expressId: 3, indexStart: 9, indexCount: 3 }];
  for (const [tri, id] of [[0, 1], [1, 2], [2, 2], [3, 3], [4, null]]) {
    test(`triangle ${tri} belongs to ${id}`, () => {
      const r = rangeOfTriangle(ranges, tri);
      assert.equal(r ? r.expressId : null, id);
    });
  }
});

test('computeNormals gives a unit up vector to a vertex of no triangle', () => {
  const n = computeNormals(Float32Array.from([0, 0, 0, 2, 0, 0, 0, 2, 0, 5, 5, 5]), [0, 1, 2], 4);
  assert.deepEqual([...n], [0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0]);
});

test('plain geometry meshes: nulls become harmless, bad indices are dropped by the batches', async () => {
  const { meshesFromGeometryReply } = await import('../src/plain.js');
  const meshes = meshesFromGeometryReply({ meshes: [
    { expressId: 5, ifcType: 'IfcWall', positions: [0, 0, 0, 1, null, 0, 0, 1, 0], normals: [], indices: [0, 1, 2], color: [1, 0, 0, null] },
    { expressId: 6, ifcType: 'IfcSlab', positions: [0, 0, 0, 1, 0, 0, 0, 1, 0], normals: [], indices: [0, 1, -1], color: [1, 1, 1, 1] },
  ] });
  assert.deepEqual([...meshes[0].positions], [0, 0, 0, 1, 0, 0, 0, 1, 0]);
  assert.deepEqual(meshes[0].color, [1, 0, 0, 1]);
  const { opaque, skipped } = buildBatches(meshes);
  assert.equal(skipped, 1);
  assert.deepEqual(opaque.ranges.map((r) => r.expressId), [5]);
  assert.deepEqual(meshesFromGeometryReply(null), []);
});
