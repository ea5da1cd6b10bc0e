// Drives the viewer page inside the real program window (evaluated through BRISEL_TEST_SCRIPT once
// the page has loaded). Every step reports through js_log, which the program prints as
// "[webview:...]" lines; viewer_test.sh reads them. Each report is awaited, so none is lost when
// the program ends. Waits poll with generous limits, so a loaded machine only makes the run
// slower. The steps use the page's own controls (tree rows, toolbar buttons, canvas clicks) where
// a user would; the hooks of window.__briselView only find where to click and read the state.
(() => {
  if (window.__briselCheckStarted) return;
  window.__briselCheckStarted = true;
  const WALLS = [51, 59, 69, 76];
  const SOUTH_WALL = 51;
  const STOREY = 36;
  const say = (...parts) => window.brisel.invoke('js_log', { level: 'info', msg: ['[check]', ...parts].join(' ') })
    .catch(() => {});
  const post = (message) => window.webkit.messageHandlers.briselTest.postMessage(message);
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const $ = (id) => document.getElementById(id);
  const r = (v) => Math.round(v);

  async function until(what, test, ms) {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  }

  // "snapshot" writes BRISEL_SNAPSHOT; "snapshot:NAME" a file beside it named after NAME.
  function snapshot(name) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no snapshot within 30 s')), 30000);
      window.__briselTestSnapshot = (ok) => {
        clearTimeout(timer);
        if (ok) resolve(); else reject(new Error('the snapshot could not be saved'));
      };
      post(name ? `snapshot:${name}` : 'snapshot');
    });
  }

  // After a change: the view has drawn again, and the window has had time to show that
  // drawing, so a snapshot reads the new picture.
  async function settle() {
    const view = window.__briselView;
    const before = view.renders();
    await until('the view to draw again', () => view.renders() > before, 5000).catch(() => {});
    await frame();
    await frame();
    await sleep(400);
  }

  // A real pointer press and release at a client point of the canvas.
  function clickAt(canvas, x, y) {
    const init = { clientX: x, clientY: y, button: 0, buttons: 1, bubbles: true, pointerId: 1, isPrimary: true };
    canvas.dispatchEvent(new PointerEvent('pointerdown', init));
    canvas.dispatchEvent(new PointerEvent('pointerup', { ...init, buttons: 0 }));
  }

  async function treeRow(view, id) {
    return until(`the tree row of #${id}`, () => view.treeRowElement(id), 10000);
  }

  async function checkTree(view) {
    await until('the spatial tree', () => {
      const t = view.state().tree;
      if (t.status === 'failed') throw new Error(t.message);
      return t.status === 'ready';
    }, 60000);
    const atStart = view.treeRows();
    view.expandTree();
    const rows = view.treeRows();
    const storeys = rows.filter((row) => row.type === 'IfcBuildingStorey');
    await say(`tree rows-at-start=${atStart.length} storeys=${JSON.stringify(storeys.map((s) => s.name))} ` +
      `ids=${rows.filter((row) => row.expressId !== 0).map((row) => row.expressId).join(',')} ` +
      `path=${rows.filter((row) => row.depth <= 3).map((row) => row.type).join('>')}`);
  }

  async function checkSelectionSync(view, wall) {
    // The wall clicked in the view is the tree's selected row.
    const row = await treeRow(view, wall);
    await say(`tree-follows-view wall=${wall} selected-row=${row.getAttribute('aria-selected')}`);
    // A click on another wall's row selects it in the view.
    const other = WALLS.find((id) => id !== wall);
    (await treeRow(view, other)).querySelector('.tree-name').click();
    await until(`#${other} selected`, () => view.state().selected === other, 10000);
    await say(`view-follows-tree wall=${other} selected=${view.state().selected}`);
  }

  async function checkHideAndShow(view) {
    (await treeRow(view, STOREY)).querySelector('.tree-hide').click();
    await settle();
    const hidden = WALLS.map((id) => view.shownTriangles(id));
    $('show-all').click();
    await settle();
    const shown = WALLS.map((id) => view.shownTriangles(id));
    await say(`storey-hidden triangles=${hidden.join(',')} after-show-all=${shown.join(',')} hidden=${view.state().hidden.length}`);
  }

  async function checkIsolatedExport(view) {
    const whole = await view.exportGlb();
    if (!whole) throw new Error(`the GLB export failed: ${view.state().error}`);
    await say(`exported ${whole.path} bytes=${whole.bytes} meshes=${whole.meshes}`);
    (await treeRow(view, SOUTH_WALL)).querySelector('.tree-isolate').click();
    await settle();
    const s = view.state();
    const others = WALLS.filter((id) => id !== SOUTH_WALL).map((id) => view.shownTriangles(id));
    const reply = await view.exportGlb();
    if (!reply) throw new Error(`the isolated GLB export failed: ${view.state().error}`);
    await say(`isolated=${JSON.stringify(s.isolated)} others-triangles=${others.join(',')} ` +
      `exported-isolated ${reply.path} bytes=${reply.bytes} meshes=${reply.meshes}`);
    $('show-all').click();
    await settle();
  }

  function setControl(el, value) {
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // Looking horizontally from the south at mid-height, a horizontal cut at mid-height is the
  // picture's middle row: what was drawn above it must become background. Where the canvas and
  // that row lie is taken with each snapshot (a notice that comes or goes moves the canvas).
  async function sectionShot(view, name, at) {
    for (let attempt = 0; ; attempt++) {
      const place = () => {
        const c = document.querySelector('#view canvas').getBoundingClientRect();
        const b = view.modelScreenBox();
        const row = view.screenPoint(at).y;
        return `box=${b.x0},${b.y0},${b.x1},${b.y1} canvas=${r(c.left)},${r(c.top)},${r(c.right)},${r(c.bottom)} row=${r(row)}`;
      };
      const before = place();
      await snapshot(name);
      if (place() === before || attempt >= 2) return before;
    }
  }

  async function checkSection(view) {
    const b = view.bounds();
    const mid = (b.min[1] + b.max[1]) / 2;
    const cx = (b.min[0] + b.max[0]) / 2, cz = (b.min[2] + b.max[2]) / 2;
    const size = Math.max(b.max[0] - b.min[0], b.max[2] - b.min[2], b.max[1] - b.min[1]);
    view.setView([cx, mid, b.max[2] + 2.2 * size], [cx, mid, cz]);
    await settle();
    const front = await sectionShot(view, 'front', [cx, mid, b.max[2]]);
    setControl($('section'), 'z');
    setControl($('section-pos'), '500');
    await settle();
    const s = view.state().section;
    const cut = await sectionShot(view, 'cut', [cx, s.position, b.max[2]]);
    await say(`section axis=${s.axis} position=${s.position.toFixed(4)} model-mid=${mid.toFixed(4)} ` +
      `front: ${front} cut: ${cut}`);
    setControl($('section'), '');
    await settle();
  }

  // The south wall's outer face runs from file (0, 0, 0) to (10000, 0, 3000) mm: clicks a little
  // inside its two far corners, which the measuring tool snaps to.
  async function checkMeasure(view) {
    view.fit();
    await settle();
    const s = view.state().lengthUnitScale || 1;
    const toPage = ([x, y, z]) => [x * s, z * s, -y * s];
    const a = toPage([0, 0, 0]), b = toPage([10000, 0, 3000]), c = toPage([5000, 0, 1500]);
    const centre = view.screenPoint(c);
    const inside = (p) => {
      const q = view.screenPoint(p);
      const dx = centre.x - q.x, dy = centre.y - q.y, len = Math.hypot(dx, dy) || 1;
      return { x: Math.round(q.x + (6 * dx) / len), y: Math.round(q.y + (6 * dy) / len) };
    };
    $('measure').click();
    const canvas = document.querySelector('#view canvas');
    const pa = inside(a), pb = inside(b);
    clickAt(canvas, pa.x, pa.y);
    clickAt(canvas, pb.x, pb.y);
    await settle();
    const m = view.state().measure;
    const text = $('measure-result').textContent;
    await say(`measured text="${text}" shown=${!$('measure-result').hidden} unit-scale=${s} ` +
      `at=${pa.x},${pa.y};${pb.x},${pb.y} points=${JSON.stringify(m.points)} inUnit=${m.result ? m.result.inUnit : 'none'}`);
    await snapshot('measure');
    $('measure').click();
  }

  async function checkUpdate(view) {
    const offered = await until('the update notice', () => {
      const u = view.state().update;
      if (u.status === 'check-failed') throw new Error(`the update check failed: ${u.error}`);
      return u.status === 'available' && !$('update').hidden ? u : null;
    }, 30000);
    await say(`update-offered version=${offered.version} notice="${$('update-text').textContent}"`);
    $('update-install').click();
    const done = await until('the update to end', () => {
      const u = view.state().update;
      return u.status === 'failed' ? u : null;
    }, 60000);
    await say(`update-ended progress=${done.progress} error="${done.error}" notice="${$('update-text').textContent}"`);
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

    await checkTree(view);
    await checkSelectionSync(view, wall);
    await checkHideAndShow(view);
    await checkIsolatedExport(view);
    await checkSection(view);
    await checkMeasure(view);
    await checkUpdate(view);
    await say('done');
    post('quit:0');
  }

  run().catch(async (e) => {
    await window.brisel.invoke('js_log', { level: 'warn', msg: `[check] FAIL ${e && e.message ? e.message : e}` })
      .catch(() => {});
    post('quit:1');
  });
})();
