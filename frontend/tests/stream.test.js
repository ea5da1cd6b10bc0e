import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { streamModel, StreamAborted, STALL_MESSAGE } from '../src/stream.js';
import { packShard, triangle } from './helpers/pack.js';

// A native side that moves one step further at every status poll: one more shard per poll,
// then done, then the streaming command answers.
class FakeNative {
  constructor({ shardCount = 3, replay = false, failWith = null, stuck = false, takenTwice = new Set(), progressEvery = 0, strayIndex = null } = {}) {
    this.strayIndex = strayIndex;
    this.shards = Array.from({ length: shardCount }, (_, i) => packShard([triangle(100 + i)], i + 1, shardCount));
    this.replay = replay;
    this.failWith = failWith;
    this.stuck = stuck;
    this.takenTwice = takenTwice;
    this.progressEvery = progressEvery;
    this.calls = [];
    this.listeners = new Map();
    this.unlistened = 0;
    this.ready = 0;
    this.readyMeshes = 0;
    this.polls = 0;
    this.done = false;
    this.taken = new Set();
  }

  emit(index) {
    for (const cb of this.listeners.get('native-shard-ready') || []) cb({ payload: { shardIndex: index } });
  }

  listen(event, cb) {
    this.listeners.set(event, [...(this.listeners.get(event) || []), cb]);
    return () => { this.unlistened++; };
  }

  async invoke(cmd, args) {
    this.calls.push([cmd, args]);
    switch (cmd) {
      case 'set_native_detail':
        return null;
      case 'get_geometry_streaming_from_path':
        this.key = args.cacheKey;
        if (this.failWith) {
          this.failed = this.failWith;
          throw this.failWith;
        }
        if (this.replay) {
          this.ready = this.shards.length;
          this.done = true;
          this.shards.forEach((_, i) => this.emit(i));
          return { totalMeshes: this.shards.length, parseTimeMs: 0 };
        }
        return new Promise((resolve) => { this.finish = resolve; });
      case 'get_native_geometry_cache_stream_status': {
        if (args.cacheKey !== this.key) return null;
        this.polls++;
        if (this.strayIndex !== null) this.emit(this.strayIndex);
        if (this.progressEvery && this.polls % this.progressEvery === 0) this.readyMeshes++;
        if (!this.stuck && !this.done && !this.failed) {
          if (this.ready < this.shards.length) {
            this.ready++;
            this.emit(this.ready - 1);
          } else {
            this.done = true;
            this.finish({ totalMeshes: this.shards.length });
          }
        }
        const reply = { cacheKey: args.cacheKey, totalMeshes: this.shards.length, readyShardCount: this.ready,
          readyMeshes: this.readyMeshes, done: this.done, failed: !!this.failed };
        if (this.failed) reply.errorMessage = this.failed;
        return reply;
      }
      case 'get_native_geometry_cache_packed_shard': {
        const i = args.shardIndex;
        if (i >= this.ready) throw `shard ${i} not ready for ${args.cacheKey}`;
        if (this.taken.has(i) || this.takenTwice.has(i)) throw `shard ${i} already taken for ${args.cacheKey}`;
        this.taken.add(i);
        return this.shards[i];
      }
      case 'get_native_geometry_cache_manifest':
        return this.done ? { version: 1, shardCount: this.ready } : null;
      default:
        throw `Command ${cmd} not found`;
    }
  }

  commands(name) {
    return this.calls.filter(([c]) => c === name).map(([, a]) => a);
  }
}

function virtualClock() {
  const clock = { t: 0, now: () => clock.t, sleep: (ms) => { clock.t += ms; return new Promise((r) => setImmediate(r)); } };
  return clock;
}

async function run(native, extra = {}) {
  const got = [];
  const result = await streamModel(native, {
    path: '/models/house.ifc', cacheKey: 'k1', detail: 'high', clock: virtualClock(),
    onShard: (shard, index) => got.push({ index, ids: shard.meshes.map((m) => m.expressId), processed: shard.processed }),
    ...extra,
  });
  return { result, got };
}

describe('streamModel', () => {
  test('sets the level, streams by path and fetches each shard once, in order', async () => {
    const native = new FakeNative({ shardCount: 3 });
    const { result, got } = await run(native);
    assert.deepEqual(native.calls[0], ['set_native_detail', { level: 'high' }]);
    assert.deepEqual(native.commands('get_geometry_streaming_from_path'),
      [{ path: '/models/house.ifc', cacheKey: 'k1', preferPackedShards: true }]);
    assert.deepEqual(native.commands('get_native_geometry_cache_packed_shard'),
      [0, 1, 2].map((shardIndex) => ({ cacheKey: 'k1', shardIndex })));
    assert.deepEqual(got, [{ index: 0, ids: [100], processed: 1 }, { index: 1, ids: [101], processed: 2 }, { index: 2, ids: [102], processed: 3 }]);
    assert.equal(result.shardCount, 3);
    assert.deepEqual(result.shardErrors, []);
    assert.deepEqual(result.manifest, { version: 1, shardCount: 3 });
    assert.equal(result.fetch.bytes, native.shards.reduce((n, b) => n + b.byteLength, 0));
    assert.deepEqual(await result.reply, { totalMeshes: 3 });
    assert.equal(native.unlistened, 1, 'the event listener is removed');
  });

  test('the engine\'s end is reported once, when the streaming command answers or fails', async () => {
    for (const native of [new FakeNative({ shardCount: 2 }), new FakeNative({ failWith: 'read error: gone' })]) {
      let ends = 0;
      const done = run(native, { onEngineDone: () => { ends++; throw new Error('not the stream\'s business'); } });
      await done.catch(() => {});
      assert.equal(ends, 1);
    }
  });

  test('a replay from the disk cache announces every shard before it answers', async () => {
    const native = new FakeNative({ shardCount: 4, replay: true });
    const { got } = await run(native);
    assert.deepEqual(got.map((g) => g.index), [0, 1, 2, 3]);
  });

  test('shard events of an earlier stream that still runs do not make it fetch unready shards', async () => {
    const native = new FakeNative({ shardCount: 2, strayIndex: 40 });
    const { result, got } = await run(native);
    assert.deepEqual(got.map((g) => g.index), [0, 1]);
    assert.deepEqual(result.shardErrors, []);
  });

  test('a model without geometry ends with no shard', async () => {
    const { result, got } = await run(new FakeNative({ shardCount: 0 }));
    assert.equal(result.shardCount, 0);
    assert.deepEqual(got, []);
  });

  test('the streaming error text reaches the caller', async () => {
    const native = new FakeNative({ failWith: 'read error: No such file or directory (os error 2)' });
    await assert.rejects(run(native), { message: 'read error: No such file or directory (os error 2)' });
    assert.equal(native.unlistened, 1);
  });

  test('a shard that cannot be fetched is reported and the others still arrive', async () => {
    const native = new FakeNative({ shardCount: 3, takenTwice: new Set([1]) });
    const { result, got } = await run(native);
    assert.deepEqual(got.map((g) => g.index), [0, 2]);
    assert.deepEqual(result.shardErrors, ['shard 1: shard 1 already taken for k1']);
  });

  test('gives up after a minute without progress', async () => {
    const clock = virtualClock();
    await assert.rejects(run(new FakeNative({ stuck: true }), { clock }), { message: STALL_MESSAGE });
    assert.ok(clock.t >= 60000 && clock.t < 61000, `gave up at ${clock.t} ms`);
  });

  test('slow but moving progress is not a stall', async () => {
    // readyMeshes moves once every 1000 polls (50 s); the stream finishes after 5000 polls.
    const native = new FakeNative({ stuck: true, progressEvery: 1000 });
    const clock = virtualClock();
    const pending = run(native, { clock });
    const release = setInterval(() => {
      if (native.polls >= 5000) { native.stuck = false; clearInterval(release); }
    }, 1);
    const { result } = await pending;
    assert.equal(result.shardCount, 3);
    assert.ok(clock.t > 200000);
  });

  test('several shards are fetched at once, taken in as they come and handed on in order', async () => {
    // Every shard is ready at once; the fetches answer in reverse order of asking.
    const native = new FakeNative({ shardCount: 7, replay: true });
    const answer = native.invoke.bind(native);
    let open = 0, most = 0;
    const waiting = [];
    native.invoke = (cmd, args) => {
      if (cmd !== 'get_native_geometry_cache_packed_shard') return answer(cmd, args);
      open++;
      most = Math.max(most, open);
      return new Promise((resolve, reject) => {
        waiting.push(() => { open--; answer(cmd, args).then(resolve, reject); });
        const release = () => { while (waiting.length) waiting.pop()(); };
        if (waiting.length === 3 || args.shardIndex === 6) release();
        else setTimeout(release, 20); // a reader that asks for one shard at a time must not hang here
      });
    };
    const events = [];
    const { result } = await run(native, {
      inFlight: 3,
      takeIn: async (bytes, index) => { events.push(`take ${index}`); return { index, bytes: bytes.byteLength }; },
      onShard: (shard, index) => events.push(`hand ${index}=${shard.index}`),
    });
    assert.equal(most, 3, 'at most three fetches are under way, and three are');
    const at = (e) => events.indexOf(e);
    for (const i of [0, 1, 2]) assert.ok(at(`take ${i}`) < at('hand 0=0'), `shard ${i} is taken in before shard 0 is handed on`);
    assert.deepEqual(events.filter((e) => e.startsWith('hand')), [0, 1, 2, 3, 4, 5, 6].map((i) => `hand ${i}=${i}`));
    assert.equal(events.filter((e) => e.startsWith('take')).length, 7);
    assert.equal(result.shardCount, 7);
  });

  test('a shard that cannot be taken in is reported and the others still arrive', async () => {
    const native = new FakeNative({ shardCount: 4, replay: true });
    const got = [];
    const { result } = await run(native, {
      takeIn: (bytes, index) => {
        if (index === 2) throw new Error('shard size mismatch: 3 bytes, header describes 32');
        return Promise.resolve({ index });
      },
      onShard: (shard, index) => got.push(index),
    });
    assert.deepEqual(got, [0, 1, 3]);
    assert.deepEqual(result.shardErrors, ['shard 2: shard size mismatch: 3 bytes, header describes 32']);
  });

  test('an abandoned stream stops fetching and removes its listener', async () => {
    const native = new FakeNative({ shardCount: 5 });
    const signal = { aborted: false };
    const seen = [];
    await assert.rejects(
      run(native, { signal, onShard: (_, i) => { seen.push(i); signal.aborted = i === 1; } }),
      (e) => e instanceof StreamAborted);
    assert.deepEqual(seen, [0, 1]);
    assert.equal(native.commands('get_native_geometry_cache_packed_shard').length, 2);
    assert.equal(native.unlistened, 1);
  });
});
