// Follows one native geometry stream: sets the detail level, starts the stream for a path,
// polls its status (waking early on "native-shard-ready"), fetches every ready shard once,
// and gives up when nothing moves for a minute. Several fetches are under way at once and each
// shard is taken in as soon as it arrives; the caller still gets the shards in index order.

import { decodeShard } from './shard.js';
import { errorText } from './errors.js';

export const DETAIL_LEVELS = ['lowest', 'low', 'medium', 'high', 'highest'];
export const POLL_MS = 50;
export const STALL_MS = 60000;
export const STALL_MESSAGE = 'The model stopped streaming: no progress for 60 seconds.';
// Shards asked for before the first of them has been handed on: enough to hide a fetch's round
// trip, few enough that unfetched shards stay on the native side rather than in the page.
export const SHARDS_IN_FLIGHT = 4;

export class StreamAborted extends Error {
  constructor() {
    super('stream abandoned');
    this.name = 'StreamAborted';
  }
}

export const realClock = {
  now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

// Options: path, cacheKey, detail (a name of DETAIL_LEVELS), onShard(shard, index),
// onProgress(progress), signal ({ aborted }), clock, pollMs, stallMs, inFlight, takeIn(bytes,
// index) (what becomes of a fetched shard's bytes before onShard gets it, also a promise;
// decodeShard by default), onEngineDone() (the streaming command has answered: the engine is done).
// Resolves with { shardCount, shardErrors, status, manifest, reply, fetch } where reply is a promise
// of the streaming command's own answer (totals and timings), null when it failed, and fetch is
// { bytes, busyMs }: the shard bytes received and the time during which at least one fetch was
// under way.
export async function streamModel(bridge, options) {
  const {
    path, cacheKey, detail = 'medium', onShard, onProgress, signal,
    clock = realClock, pollMs = POLL_MS, stallMs = STALL_MS,
    inFlight = SHARDS_IN_FLIGHT, takeIn = decodeShard, onEngineDone,
  } = options;
  const checkAbort = () => { if (signal && signal.aborted) throw new StreamAborted(); };

  await bridge.invoke('set_native_detail', { level: detail });
  checkAbort();

  let wakeUp = null;
  let wokenEarly = false;
  const wake = () => { if (wakeUp) wakeUp(); else wokenEarly = true; };
  const pause = () => {
    if (wokenEarly) { wokenEarly = false; return Promise.resolve(); }
    return Promise.race([
      clock.sleep(pollMs),
      new Promise((resolve) => { wakeUp = resolve; }),
    ]).finally(() => { wakeUp = null; });
  };

  // The event names only a shard index, not the stream: an earlier stream that still runs on the
  // native side announces its shards too. So an event only wakes the poll, and what to fetch is
  // taken from this stream's own status.
  let unlisten = await bridge.listen('native-shard-ready', () => wake());
  if (unlisten && typeof unlisten.then === 'function') unlisten = await unlisten;

  let replyError;
  const reply = bridge
    .invoke('get_geometry_streaming_from_path', { path, cacheKey, preferPackedShards: true })
    .then((r) => { wake(); return r; }, (e) => { replyError = errorText(e); wake(); return null; })
    .then((r) => { if (onEngineDone) { try { onEngineDone(); } catch { /* a figure, not the stream */ } } return r; });

  try {
    checkAbort();
    // Shards fetched and taken in, not yet handed on: one settled promise per shard, in index
    // order, so a shard that fails does not hold up the others.
    const queue = [];
    const fetch = { bytes: 0, busyMs: 0 };
    let fetching = 0, busySince = 0;
    const fetchDone = (bytes) => {
      if (--fetching === 0) fetch.busyMs += clock.now() - busySince;
      if (bytes && typeof bytes.byteLength === 'number') fetch.bytes += bytes.byteLength;
      return bytes;
    };
    const ask = (index) => Promise.resolve()
      .then(() => {
        if (fetching++ === 0) busySince = clock.now();
        return bridge.invoke('get_native_geometry_cache_packed_shard', { cacheKey, shardIndex: index })
          .then(fetchDone, (e) => { fetchDone(null); throw e; });
      })
      .then((bytes) => (signal && signal.aborted ? null : takeIn(bytes, index)))
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
    let asked = 0;
    let fetched = 0;
    let lastSeen = '';
    let lastProgressAt = clock.now();
    const shardErrors = [];
    let status = null;
    for (;;) {
      if (replyError !== undefined) throw new Error(replyError);
      status = await bridge.invoke('get_native_geometry_cache_stream_status', { cacheKey });
      checkAbort();
      if (status && status.failed) throw new Error(status.errorMessage || 'The model could not be streamed.');
      if (replyError !== undefined) throw new Error(replyError);

      const ready = status ? status.readyShardCount : 0;
      while (fetched < ready) {
        while (asked < ready && queue.length < Math.max(1, inFlight)) queue.push(ask(asked++));
        const index = fetched++;
        const outcome = await queue.shift();
        checkAbort();
        if (outcome.ok) {
          onShard(outcome.value, index);
        } else {
          shardErrors.push(`shard ${index}: ${errorText(outcome.error)}`);
        }
      }

      const seen = status
        ? `${status.readyShardCount}/${status.readyMeshes}/${status.totalMeshes}/${status.done}/${fetched}`
        : `-/${fetched}`;
      if (seen !== lastSeen) { lastSeen = seen; lastProgressAt = clock.now(); }
      if (onProgress) {
        onProgress({
          readyMeshes: status ? status.readyMeshes : 0,
          totalMeshes: status ? status.totalMeshes : 0,
          readyShardCount: status ? status.readyShardCount : 0,
          fetchedShards: fetched,
          done: !!(status && status.done),
        });
      }
      if (status && status.done && fetched >= status.readyShardCount) break;
      if (clock.now() - lastProgressAt >= stallMs) throw new Error(STALL_MESSAGE);
      await pause();
      checkAbort();
    }

    let manifest = null;
    try {
      manifest = await bridge.invoke('get_native_geometry_cache_manifest', { cacheKey });
    } catch (e) {
      manifest = null;
    }
    return { shardCount: fetched, shardErrors, status, manifest, reply, fetch };
  } finally {
    if (typeof unlisten === 'function') unlisten();
  }
}
