// Drives the viewer page inside the real program window (evaluated through BRISEL_TEST_SCRIPT once
// the page has loaded). Every step reports through js_log, which the program prints as
// "[webview:...]" lines; viewer_test.sh reads them. Each report is awaited, so none is lost when
// the program ends. Waits poll with generous limits, so a loaded
// machine only makes the run slower.
(() => {
  if (window.__briselCheckStarted) return;
  window.__briselCheckStarted = true;
  const WALLS = [51, 59, 69, 76];
  const say = (...parts) => window.brisel.invoke('js_log', { level: 'info', msg: ['[check]', ...parts].join(' ') })
    .catch(() => {});
  const post = (message) => window.webkit.messageHandlers.briselTest.postMessage(message);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

  async function until(what, test, ms) {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  }

  function snapshot() {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no snapshot within 30 s')), 30000);
      window.__briselTestSnapshot = (ok) => {
        clearTimeout(timer);
        if (ok) resolve(); else reject(new Error('the snapshot could not be saved'));
      };
      post('snapshot');
    });
  }

  // A real pointer press and release at a client point of the canvas.
  function clickAt(canvas, x, y) {
    const init = { clientX: x, clientY: y, button: 0, buttons: 1, bubbles: true, pointerId: 1, isPrimary: true };
    canvas.dispatchEvent(new PointerEvent('pointerdown', init));
    canvas.dispatchEvent(new PointerEvent('pointerup', { ...init, buttons: 0 }));
  }

  async function run() {
    const view = await until('the viewer hooks', () => window.__briselView, 60000);
    await until('the model to be drawn', () => {
      const s = view.state();
      if (s.phase === 'error') throw new Error(`the page shows an error: ${s.error}`);
      return s.phase === 'ready';
    }, 150000);
    await frame();
    await frame();

    const box = view.modelScreenBox();
    if (!box) throw new Error('the model has no screen box');
    const canvas = document.querySelector('#view canvas').getBoundingClientRect();
    const r = (v) => Math.round(v);
    await say(`box=${box.x0},${box.y0},${box.x1},${box.y1} canvas=${r(canvas.left)},${r(canvas.top)},${r(canvas.right)},` +
      `${r(canvas.bottom)} dpr=${devicePixelRatio}`);
    await snapshot();
    await say('snapshot taken');

    let wall = null, point = null;
    for (const id of WALLS) {
      point = view.elementScreenPoint(id);
      if (point) { wall = id; break; }
    }
    if (wall === null) throw new Error('no wall is visible to click');
    clickAt(document.querySelector('#view canvas'), point.x, point.y);
    const shown = await until(`the properties of #${wall}`, () => {
      const p = view.state().properties;
      return p && p.expressId === wall ? p : null;
    }, 30000);
    const panel = document.getElementById('panel');
    const visible = panel && !panel.hidden && panel.textContent.includes('Pset_WallCommon');
    await say(`clicked wall=${wall} at=${point.x},${point.y} sets=${JSON.stringify(shown.sets)} panel=${visible}`);

    const reply = await view.exportGlb();
    if (!reply) throw new Error(`the GLB export failed: ${view.state().error}`);
    await say(`exported ${reply.path} bytes=${reply.bytes} meshes=${reply.meshes}`);
    await say('done');
    post('quit:0');
  }

  run().catch(async (e) => {
    await window.brisel.invoke('js_log', { level: 'warn', msg: `[check] FAIL ${e && e.message ? e.message : e}` })
      .catch(() => {});
    post('quit:1');
  });
})();
