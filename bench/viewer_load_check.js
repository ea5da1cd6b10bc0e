// Evaluated in the viewer window by bench/viewer_load.sh (BRISEL_TEST_SCRIPT): while the model
// streams in, turns the camera with the mouse wheel every 500 ms and notes how long the view
// takes to show each turn and how long the page's thread was ever kept busy; once the model is
// ready it reports both and a snapshot, then ends the program.
(() => {
  if (window.__briselBenchStarted) return;
  window.__briselBenchStarted = true;
  const say = (msg) => window.brisel.invoke('js_log', { level: 'info', msg: `[bench] ${msg}` }).catch(() => {});
  const post = (message) => window.webkit.messageHandlers.briselTest.postMessage(message);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const now = () => performance.now();

  // The longest time the page's thread did not get to a 20 ms timer while the model loaded.
  let stall = 0, last = now(), ticking = true;
  (function tick() {
    const t = now();
    stall = Math.max(stall, t - last - 20);
    last = t;
    if (ticking) setTimeout(tick, 20);
  })();

  // Shards the engine has ready against shards the page has taken in, every 250 ms: the page
  // keeps up when the two stay close.
  const timeline = [];
  async function follow(view) {
    const t0 = now();
    while (view.state().phase !== 'ready' && view.state().phase !== 'error') {
      const s = view.state();
      if (s.path) {
        const status = await window.brisel.invoke('get_native_geometry_cache_stream_status', { cacheKey: `view-1:${s.path}` })
          .catch(() => null);
        timeline.push(`${((now() - t0) / 1000).toFixed(1)}:${status ? status.readyShardCount : '-'}/${view.state().shards}`);
      }
      await sleep(250);
    }
  }

  async function run() {
    let view = null;
    while (!(view = window.__briselView)) await sleep(50);
    const following = follow(view);
    while (view.state().phase !== 'loading' || view.state().shards === 0) {
      if (view.state().phase === 'ready' || view.state().phase === 'error') break;
      await sleep(50);
    }
    const canvas = document.querySelector('#view canvas');
    const turns = [];
    let moved = 0;
    while (view.state().phase === 'loading') {
      const r = canvas.getBoundingClientRect();
      const before = view.renders();
      const probe = view.screenPoint([0, 0, 0]);
      const t0 = now();
      canvas.dispatchEvent(new WheelEvent('wheel', {
        deltaY: turns.length % 2 ? 40 : -40, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2,
        bubbles: true, cancelable: true,
      }));
      while (view.renders() === before && view.state().phase === 'loading') await sleep(5);
      if (view.state().phase !== 'loading') break;
      turns.push(now() - t0);
      const after = view.screenPoint([0, 0, 0]);
      if (Math.abs(after.x - probe.x) + Math.abs(after.y - probe.y) + Math.abs(after.depth - probe.depth) > 1e-9) moved++;
      await sleep(500);
    }
    ticking = false;
    await following;
    const s = view.state();
    turns.sort((a, b) => a - b);
    const pick = (q) => (turns.length ? Math.round(turns[Math.min(turns.length - 1, Math.floor(q * turns.length))]) : -1);
    await say(`phase=${s.phase} shards=${s.shards} meshes=${s.meshes} triangles=${s.triangles} ` +
      `turns=${turns.length} moved=${moved} turn-to-frame-median=${pick(0.5)}ms turn-to-frame-max=${pick(1)}ms ` +
      `longest-stall=${Math.round(stall)}ms`);
    // One sample a second is enough to see the shape.
    await say(`timeline seconds:engine/page ${timeline.filter((_, i) => i % 4 === 0).join(' ')}`);
    // The wheel stopped the view from following the model: fit it for the snapshot.
    const drawn = view.renders();
    view.fit();
    while (view.renders() === drawn) await sleep(20);
    post('snapshot');
    await new Promise((resolve) => { window.__briselTestSnapshot = resolve; setTimeout(resolve, 30000); });
    post('quit:0');
  }

  run().catch(async (e) => {
    await say(`FAIL ${e && e.message ? e.message : e}`);
    post('quit:1');
  });
})();
