// The shard worker: decodes shards and builds their draw batches off the page's thread, and hands
// the batches' arrays back without copying them.

import { takeInShard, transferList } from './intake.js';

self.onmessage = (ev) => {
  const { id, bytes, hello } = ev.data || {};
  if (hello) { self.postMessage({ id: 0 }); return; }
  let result;
  try {
    result = takeInShard(bytes);
  } catch (e) {
    self.postMessage({ id, error: { name: (e && e.name) || 'Error', message: e && e.message ? e.message : String(e) } });
    return;
  }
  self.postMessage({ id, result }, transferList(result));
};
