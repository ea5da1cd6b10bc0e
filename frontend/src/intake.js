// Takes in the packed shards of a stream: decodes each and merges it into its draw batches
// (decodeShard, buildBatches). This runs in a worker when the page can start one, so a large
// model's shards are read while the page draws and the window keeps answering the mouse; where
// no worker starts, the same work runs on the page itself.

import { decodeShard } from './shard.js';
import { buildBatches } from './batch.js';

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// One shard's bytes -> { processed, total, meshCount, batches, decodeMs }.
export function takeInShard(bytes) {
  const t0 = now();
  const shard = decodeShard(bytes);
  const batches = buildBatches(shard.meshes);
  return { processed: shard.processed, total: shard.total, meshCount: shard.meshes.length, batches, decodeMs: now() - t0 };
}

// The typed arrays of a taken-in shard, to hand them over without a copy.
export function transferList(result) {
  const list = [];
  for (const b of [result.batches.opaque, result.batches.transparent]) {
    if (b) list.push(b.positions.buffer, b.normals.buffer, b.colors.buffer, b.indices.buffer);
  }
  return list;
}

function ownBuffer(bytes) {
  if (bytes instanceof ArrayBuffer) return bytes;
  if (ArrayBuffer.isView(bytes)) {
    if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength) return bytes.buffer;
    return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
  }
  return bytes; // not bytes: decodeShard says what is wrong with it
}

// The worker's errors keep the name and text they had there (ShardFormatError and its message).
function rebuildError({ name, message }) {
  const e = new Error(message);
  e.name = name;
  return e;
}

// Takes in shards on a worker started from `source` (the worker's script text); until the worker
// has answered its first message, or when it cannot start or has failed, on the page.
export class ShardIntake {
  constructor(source) {
    this.worker = null;
    this.workerReady = false;
    this.pending = new Map(); // id -> { resolve, reject }
    this.nextId = 1;
    if (!source || typeof Worker === 'undefined' || typeof Blob === 'undefined' || typeof URL === 'undefined') return;
    let url = null;
    try {
      url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      this.worker = new Worker(url);
    } catch {
      this.worker = null;
      return;
    } finally {
      // The worker has fetched its script by the time it answers; a later revoke is harmless.
      this.url = url;
    }
    this.worker.onmessage = (ev) => this.onMessage(ev.data);
    this.worker.onerror = (ev) => {
      if (ev && typeof ev.preventDefault === 'function') ev.preventDefault();
      this.fail(ev && ev.message ? ev.message : 'the shard worker stopped');
    };
    this.worker.postMessage({ id: 0, hello: true });
  }

  get onWorker() {
    return this.workerReady;
  }

  onMessage(msg) {
    if (!msg || typeof msg !== 'object') return;
    if (msg.id === 0) {
      this.workerReady = true;
      if (this.url) { URL.revokeObjectURL(this.url); this.url = null; }
      return;
    }
    const waiting = this.pending.get(msg.id);
    if (!waiting) return;
    this.pending.delete(msg.id);
    if (msg.error) waiting.reject(rebuildError(msg.error));
    else waiting.resolve(msg.result);
  }

  // A worker that fails takes no more shards; the ones it held fail with its message.
  fail(message) {
    this.workerReady = false;
    if (this.worker) this.worker.terminate();
    this.worker = null;
    for (const { reject } of this.pending.values()) reject(new Error(`shard worker failed: ${message}`));
    this.pending.clear();
  }

  // bytes (ArrayBuffer or a view) -> a promise of takeInShard's result. The bytes are handed to
  // the worker, so the caller must not use them afterwards.
  takeIn(bytes) {
    if (!this.workerReady) {
      try {
        return Promise.resolve(takeInShard(bytes));
      } catch (e) {
        return Promise.reject(e);
      }
    }
    const buffer = ownBuffer(bytes);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.worker.postMessage({ id, bytes: buffer }, buffer instanceof ArrayBuffer ? [buffer] : []);
      } catch (e) {
        this.pending.delete(id);
        reject(e);
      }
    });
  }

  close() {
    if (this.worker) this.worker.terminate();
    this.worker = null;
    this.workerReady = false;
  }
}

// Several shard workers: each shard goes to the started worker with the fewest shards in hand, so
// a large model's shards are decoded side by side while they stream in. Until one has started,
// and when all have failed, shards are taken in on the page.
export class ShardIntakePool {
  constructor(source, count = 1) {
    this.intakes = Array.from({ length: Math.max(1, count) }, () => new ShardIntake(source));
  }

  get onWorker() {
    return this.intakes.some((i) => i.onWorker);
  }

  takeIn(bytes) {
    let best = null;
    for (const i of this.intakes) if (i.onWorker && (!best || i.pending.size < best.pending.size)) best = i;
    return (best || this.intakes[0]).takeIn(bytes);
  }

  close() {
    for (const i of this.intakes) i.close();
  }
}

// Workers for a page on a machine with `cores` logical processors: the engine meshes on all of
// them while the page takes shards in, so a few are enough.
export function shardWorkerCount(cores) {
  const n = Number.isFinite(cores) ? Math.floor(cores / 3) : 1;
  return Math.min(3, Math.max(1, n));
}
