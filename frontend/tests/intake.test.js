import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { BufferAttribute, BufferGeometry } from 'three';
import { ShardIntake, ShardIntakePool, shardWorkerCount, takeInShard } from '../src/intake.js';
import { buildBatches } from '../src/batch.js';
import { decodeShard } from '../src/shard.js';
import { packShard, triangle } from './helpers/pack.js';

const shardOf = (...meshes) => packShard(meshes, meshes.length, 10);
const see = [0.2, 0.4, 0.6, 0.5];
const quad = { expressId: 7, positions: [-3, 0, 2, 5, 0, 2, 5, 4, 2, -3, 4, 9], normals: [], indices: [0, 1, 2, 0, 2, 3], color: [1, 0, 0, 1] };

// A stand-in for the page's Worker that runs the real worker module in this thread, with the
// messages delivered later and the transferred buffers detached, as a browser does.
let workerScope = null;
class FakeWorker {
  constructor() {
    FakeWorker.started++;
    this.terminated = false;
    // The worker module answers from inside its handler: its answers go to the worker it serves.
    this.answer = (msg, transfer = []) => {
      const copy = structuredClone(msg, { transfer });
      setImmediate(() => { if (!this.terminated && this.onmessage) this.onmessage({ data: copy }); });
    };
  }

  postMessage(msg, transfer = []) {
    if (FakeWorker.broken) { setImmediate(() => this.onerror && this.onerror({ message: 'out of memory' })); return; }
    const copy = structuredClone(msg, { transfer });
    setImmediate(() => { workerScope.postMessage = this.answer; workerScope.onmessage({ data: copy }); });
  }

  terminate() { this.terminated = true; }
}

before(async () => {
  workerScope = {};
  globalThis.self = workerScope;
  await import('../src/intake_worker.js');
  globalThis.Worker = FakeWorker;
  FakeWorker.started = 0;
  globalThis.URL.createObjectURL = () => 'blob:shard-worker';
  globalThis.URL.revokeObjectURL = () => {};
});
after(() => { delete globalThis.Worker; delete globalThis.self; });

const until = async (test) => { while (!test()) await new Promise((r) => setImmediate(r)); };
const plain = (r) => JSON.parse(JSON.stringify({ ...r, decodeMs: 0 }, (k, v) => (ArrayBuffer.isView(v) ? [...v] : v)));

describe('shard intake', () => {
  test('the worker gives what the page itself gives, and takes the bytes', async () => {
    FakeWorker.broken = false;
    const intake = new ShardIntake('worker script');
    assert.equal(intake.onWorker, false, 'until the worker answers, shards are taken in on the page');
    await until(() => intake.onWorker);
    const bytes = shardOf(triangle(5), { ...triangle(6, see), normals: [] }, quad);
    const here = takeInShard(bytes.slice(0));
    const there = await intake.takeIn(bytes);
    assert.equal(bytes.byteLength, 0, 'the bytes went to the worker, not a copy');
    assert.deepEqual(plain(there), plain(here));
    assert.equal(there.meshCount, 3);
    assert.deepEqual(there.batches.transparent.ranges.map((r) => r.expressId), [6]);
    intake.close();
  });

  test('a damaged shard fails with the reader\'s own error, and the next one still arrives', async () => {
    FakeWorker.broken = false;
    const intake = new ShardIntake('worker script');
    await until(() => intake.onWorker);
    const bad = shardOf(triangle(1)).slice(0, 40);
    await assert.rejects(intake.takeIn(bad), { name: 'ShardFormatError', message: /^shard size mismatch: 40 bytes/ });
    assert.equal((await intake.takeIn(shardOf(triangle(2)))).meshCount, 1);
    intake.close();
  });

  test('without a worker, or when it fails, shards are taken in on the page', async () => {
    const none = new ShardIntake(null);
    assert.equal((await none.takeIn(shardOf(triangle(3)))).meshCount, 1);
    await assert.rejects(none.takeIn(new ArrayBuffer(8)), { name: 'ShardFormatError' });

    FakeWorker.broken = false;
    const intake = new ShardIntake('worker script');
    await until(() => intake.onWorker);
    FakeWorker.broken = true;
    await assert.rejects(intake.takeIn(shardOf(triangle(4))), { message: 'shard worker failed: out of memory' });
    assert.equal(intake.onWorker, false);
    assert.equal((await intake.takeIn(shardOf(triangle(4)))).meshCount, 1, 'later shards go to the page');
  });

  test('a pool shares the shards among its workers and gives each its own result', async () => {
    FakeWorker.broken = false;
    const pool = new ShardIntakePool('worker script', 3);
    await until(() => pool.intakes.every((i) => i.onWorker));
    const shards = [1, 2, 3, 4, 5, 6].map((id) => shardOf(triangle(id), quad));
    const expected = shards.map((b) => plain(takeInShard(b.slice(0))));
    const pending = shards.map((b) => pool.takeIn(b));
    assert.deepEqual(pool.intakes.map((i) => i.pending.size), [2, 2, 2]);
    assert.deepEqual((await Promise.all(pending)).map(plain), expected);
    pool.close();
    assert.equal(pool.onWorker, false);
    assert.equal((await pool.takeIn(shardOf(triangle(8)))).meshCount, 1, 'closed: taken in on the page');
    assert.deepEqual([1, 2, 6, 8, 16, undefined].map(shardWorkerCount), [1, 1, 2, 2, 3, 1]);
  });

  test('batch bounds are those the drawing library computes', () => {
    const { batches } = takeInShard(shardOf(quad, triangle(9, [1, 1, 1, 1], -6)));
    const g = new BufferGeometry();
    g.setAttribute('position', new BufferAttribute(batches.opaque.positions, 3));
    g.computeBoundingBox();
    g.computeBoundingSphere();
    assert.deepEqual(batches.opaque.bounds, {
      min: g.boundingBox.min.toArray(), max: g.boundingBox.max.toArray(), radius: g.boundingSphere.radius,
    });
    assert.deepEqual(buildBatches(decodeShard(shardOf(quad)).meshes).opaque.bounds.min, [-3, 0, 2]);
  });
});
