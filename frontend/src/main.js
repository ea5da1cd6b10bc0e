// The viewer page: opens a model (file dialog, drop, or the path the program hands over at
// start), streams it from the native side, draws it, lists its spatial tree, shows an element's
// properties on click, hides and isolates elements, cuts the model with a section plane,
// measures distances, offers the two exports and updates of the program. Everything it needs
// of native code goes through window.brisel. Texts from the file are only ever set as text.

import { Viewer, webgl2Available } from './viewer.js';
import { buildBatches } from './batch.js';
import { streamModel, StreamAborted, DETAIL_LEVELS } from './stream.js';
import { baseName, isIfcName, pathsFromUriList } from './paths.js';
import { propertySections } from './properties.js';
import { glbExportArgs, ifcExportArgs, exportMessage } from './exports.js';
import { meshesFromGeometryReply } from './plain.js';
import { errorText } from './errors.js';
import { decodeStore } from './store.js';
import { SpatialTree } from './tree.js';
import { TreeView } from './treeview.js';
import { formatDistance } from './measure.js';
import { Visibility } from './visibility.js';
import { treeMessageWhileOpening, treeMessageAfterFailure } from './tree_status.js';
import { ShardIntakePool, shardWorkerCount } from './intake.js';

// The shard worker's script, put in by the page's build (absent when the page runs unbuilt).
// eslint-disable-next-line no-undef
const SHARD_WORKER_SOURCE = typeof BRISEL_SHARD_WORKER === 'string' ? BRISEL_SHARD_WORKER : null;
const now = () => performance.now();

// Opening by bytes sends them as a JSON array of numbers; past this size that is not sensible.
const MAX_PLAIN_BYTES = 64 * 1024 * 1024;

const $ = (id) => document.getElementById(id);
const ui = {
  open: $('open'), detail: $('detail'), fit: $('fit'), exportGlb: $('export-glb'), exportIfc: $('export-ifc'),
  schema: $('schema'), title: $('title'), progress: $('progress'), progressBar: $('progress-bar'),
  progressText: $('progress-text'), error: $('error'), errorText: $('error-text'), errorClose: $('error-close'),
  notice: $('notice'), view: $('view'), panel: $('panel'), panelTitle: $('panel-title'), panelBody: $('panel-body'),
  hint: $('drop-hint'), fileInput: $('file-input'),
  hide: $('hide'), isolate: $('isolate'), showAll: $('show-all'),
  section: $('section'), sectionPos: $('section-pos'), sectionFlip: $('section-flip'),
  measure: $('measure'), measureResult: $('measure-result'), tree: $('tree'),
  update: $('update'), updateText: $('update-text'), updateMeter: $('update-meter'), updateBar: $('update-bar'),
  updateInstall: $('update-install'), updateLater: $('update-later'),
};

const state = {
  path: null,        // path of the open model; null when it was opened by its bytes
  name: '',
  phase: 'idle',     // idle | loading | ready | error
  shards: 0,
  meshes: 0,
  generation: 0,
  signal: null,
  selected: null,
  propertiesShown: null,
  exporting: false,
  nativeDialog: true,
  lastExport: null,
  error: null,
  shown: new Visibility(),
  tree: null,          // { status: 'none' | 'loading' | 'ready' | 'failed', entities, message }
  lengthUnitScale: null,
  section: { axis: '', t: 0.5, flip: false, position: null },
  measure: { active: false, points: [], result: null },
  update: { status: 'none', version: null, progress: null, error: null },
};

let viewer = null;
let treeView = null;
let spatialTree = null;
let intake = null;

function log(...args) {
  console.info('[viewer]', ...args);
}

function setPhase(phase) {
  state.phase = phase;
  document.body.dataset.state = phase;
  updateButtons();
}

function updateButtons() {
  const hasModel = state.phase === 'ready' || (state.phase === 'loading' && state.shards > 0);
  ui.fit.disabled = !hasModel;
  const canExport = state.phase === 'ready' && state.path !== null && !state.exporting;
  ui.exportGlb.disabled = !canExport;
  ui.exportIfc.disabled = !canExport;
  ui.hint.hidden = state.phase !== 'idle';
  const ready = state.phase === 'ready';
  ui.hide.disabled = !ready || state.selected === null;
  ui.isolate.disabled = !ready || state.selected === null;
  ui.showAll.disabled = !ready || state.shown.everything;
  ui.section.disabled = !ready;
  ui.sectionPos.disabled = !ready || !state.section.axis;
  ui.sectionFlip.disabled = !ready || !state.section.axis;
  ui.measure.disabled = !ready;
}

// Errors are shown, logged and reported to the program (which forwards them to its error log
// when the user agreed). When the program's console bridge is installed, console.error already
// reaches the program, so the page does not report twice. The report leaves out file names.
function showError(message, report = message) {
  state.error = message;
  ui.errorText.textContent = message;
  ui.error.hidden = false;
  console.error('[viewer]', message);
  const consoleIsBridged = !/\[native code\]/.test(Function.prototype.toString.call(console.error));
  const b = window.brisel;
  if (!consoleIsBridged && b && typeof b.invoke === 'function') {
    try {
      Promise.resolve(b.invoke('js_log', { level: 'error', msg: `[viewer] ${report}` })).catch(() => {});
    } catch {
      // Reporting must never raise a second error.
    }
  }
}

// A damaged file still shows what could be read; what is wrong with it is said beside it.
function showScanErrors(name, errors) {
  if (!Array.isArray(errors) || errors.length === 0) return;
  log(`scan-errors ${errors.join('; ')}`);
  showError(`${name} is damaged: ${errors.join('; ')}`, `The model is damaged: ${errors.join('; ')}`);
}

function clearError() {
  state.error = null;
  ui.error.hidden = true;
}

let noticeTimer = null;
function showNotice(message) {
  ui.notice.textContent = message;
  ui.notice.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { ui.notice.hidden = true; }, 8000);
}

function showProgress(fraction, text) {
  ui.progress.hidden = false;
  ui.progressBar.style.width = `${Math.round(Math.min(1, Math.max(0, fraction)) * 100)}%`;
  ui.progressText.textContent = text;
}

function hideProgress() {
  ui.progress.hidden = true;
}

function bridge() {
  const b = window.brisel;
  if (!b || typeof b.invoke !== 'function' || typeof b.listen !== 'function') {
    throw new Error('The native bridge is missing: this page must run inside Brisel Desktop.');
  }
  return b;
}

function startModel(name, path) {
  if (state.signal) state.signal.aborted = true;
  const signal = { aborted: false };
  state.signal = signal;
  state.generation++;
  state.path = path;
  state.name = name;
  state.shards = 0;
  state.meshes = 0;
  state.lastExport = null;
  state.lengthUnitScale = null;
  clearError();
  closePanel();
  resetVisibility();
  stopMeasuring();
  setSection('', 0.5, false);
  // An abandoned stream leaves drawing held back; the model that comes next sets its own rate.
  viewer.setStreaming(false);
  viewer.clear();
  spatialTree = null;
  state.tree = { status: 'none', entities: 0, message: '' };
  treeView.clear(treeMessageWhileOpening(path !== null));
  ui.title.textContent = name;
  document.title = `${name} — Brisel Desktop`;
  setPhase('loading');
  return signal;
}

function addMeshes(meshes) {
  const batches = buildBatches(meshes);
  viewer.addBatches(batches);
  state.meshes += meshes.length - batches.skipped;
  return batches.skipped;
}

async function openPath(path) {
  if (!viewer) return;
  if (typeof path !== 'string' || path.length === 0) {
    showError('No file to open: the path is empty.');
    return;
  }
  const signal = startModel(baseName(path), path);
  const detail = ui.detail.value;
  const cacheKey = `view-${state.generation}:${path}`;
  log(`open path=${path} detail=${detail}`);
  showProgress(0, 'Starting…');
  let skipped = 0;
  // Where the time of the load goes: taking in shards on the page (decoding them when no worker
  // does, adding them to the view), decoding on the worker, and drawing.
  const times = { start: now(), intakeMs: 0, workerMs: 0, workerShards: 0, lastShardAt: 0, engineDone: null };
  viewer.takeDrawStats();
  viewer.setStreaming(true);
  try {
    const result = await streamModel(bridge(), {
      path, cacheKey, detail, signal,
      takeIn: (bytes) => {
        if (intake.onWorker) {
          return intake.takeIn(bytes).then((taken) => {
            times.workerMs += taken.decodeMs;
            times.workerShards++;
            return taken;
          });
        }
        const t0 = now();
        const taken = intake.takeIn(bytes);
        times.intakeMs += now() - t0;
        return taken;
      },
      onShard: (shard) => {
        const t0 = now();
        viewer.addBatches(shard.batches);
        skipped += shard.batches.skipped;
        state.meshes += shard.meshCount - shard.batches.skipped;
        state.shards++;
        if (!viewer.userMoved) viewer.fit();
        updateButtons();
        const t1 = now();
        times.intakeMs += t1 - t0;
        times.lastShardAt = t1;
      },
      // What the page still had to do once the engine had finished: the shards not yet taken
      // in, and the draws from then on.
      onEngineDone: () => {
        times.engineDone = { at: now(), drawMs: viewer.drawStats.ms, shardsIn: state.shards };
      },
      onProgress: (p) => {
        const fraction = p.done ? 1 : (p.totalMeshes > 0 ? p.readyMeshes / p.totalMeshes : 0);
        const text = p.done
          ? `Loading shards ${p.fetchedShards}/${p.readyShardCount}`
          : `Meshing ${p.readyMeshes}/${p.totalMeshes || '?'} elements · ${p.fetchedShards} shards`;
        showProgress(fraction, text);
      },
    });
    if (signal.aborted) return;
    viewer.setStreaming(false);
    hideProgress();
    if (!viewer.userMoved) viewer.fit();
    // The last shard is drawn before the model is reported ready.
    viewer.renderNow();
    setPhase('ready');
    const m = result.manifest || {};
    const coords = m.coordinates || {};
    state.lengthUnitScale = typeof coords.lengthUnitScale === 'number' ? coords.lengthUnitScale : null;
    const summary = `${state.meshes} meshes, ${m.totalTriangles ?? viewer.triangles} triangles, ${result.shardCount} shards`;
    ui.title.textContent = `${state.name} — ${summary}`;
    const box = viewer.modelScreenBox();
    log(`model-ready shards=${result.shardCount} meshes=${state.meshes} triangles=${viewer.triangles}` +
      (box ? ` box=${box.x0},${box.y0},${box.x1},${box.y1}` : ''));
    const draw = viewer.takeDrawStats();
    const ms = (v) => Math.round(v);
    log(`load-times open-to-ready=${ms(now() - times.start)}ms last-shard=${ms((times.lastShardAt || times.start) - times.start)}ms ` +
      `intake=${ms(times.intakeMs)}ms worker=${ms(times.workerMs)}ms/${times.workerShards}shards ` +
      `draw=${ms(draw.ms)}ms draws=${draw.draws} last-draw=${ms(draw.lastMs)}ms ` +
      `fetch=${ms(result.fetch.busyMs)}ms bytes=${result.fetch.bytes}` +
      (times.engineDone
        ? ` after-engine=${ms(now() - times.engineDone.at)}ms after-engine-draw=${ms(draw.ms - times.engineDone.drawMs)}ms ` +
          `after-engine-shards=${result.shardCount - times.engineDone.shardsIn}`
        : ''));
    if (result.shardErrors.length) {
      showError(`${result.shardErrors.length} of ${result.shardCount} shards could not be loaded (${result.shardErrors[0]}).`,
        `${result.shardErrors.length} of ${result.shardCount} shards could not be loaded`);
    }
    if (skipped) log(`skipped ${skipped} meshes with invalid triangles`);
    result.reply.then((r) => {
      if (r && !signal.aborted) log(`stream timings total=${Math.round(r.totalTimeMs)}ms parse=${Math.round(r.parseTimeMs)}ms`);
      if (r && !signal.aborted) showScanErrors(baseName(path), r.scanErrors);
    });
    loadTree(path, state.generation);
  } catch (e) {
    if (e instanceof StreamAborted || signal.aborted) return;
    viewer.setStreaming(false);
    hideProgress();
    setPhase(state.shards > 0 ? 'ready' : 'error');
    viewer.requestRender();
    showError(`Could not open ${baseName(path)}: ${errorText(e)}`, `Could not open the model: ${errorText(e)}`);
    settleTreeAfterFailure(path);
  }
}

async function openBytes(name, file) {
  if (!viewer) return;
  if (file.size > MAX_PLAIN_BYTES) {
    showError(`${name} is too large to open from the file chooser (${Math.round(file.size / 1048576)} MiB). Drop it from a file manager instead, so that it is opened by its path.`);
    return;
  }
  const signal = startModel(name, null);
  log(`open bytes name=${name} size=${file.size}`);
  showProgress(0.1, 'Reading file…');
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (signal.aborted) return;
    showProgress(0.3, 'Meshing…');
    const reply = await bridge().invoke('get_geometry', { buffer: Array.from(bytes) });
    if (signal.aborted) return;
    addMeshes(meshesFromGeometryReply(reply));
    hideProgress();
    viewer.fit();
    setPhase('ready');
    ui.title.textContent = `${name} — ${state.meshes} meshes (opened without its path: properties and exports need a file opened by path)`;
    log(`model-ready shards=0 meshes=${state.meshes} triangles=${viewer.triangles}`);
    showScanErrors(name, reply.scanErrors);
  } catch (e) {
    if (signal.aborted) return;
    hideProgress();
    setPhase('error');
    showError(`Could not open ${name}: ${errorText(e)}`, `Could not open the model: ${errorText(e)}`);
    settleTreeAfterFailure(null);
  }
}

// The program's native file dialog, when the shell offers one; null when the user cancelled,
// undefined when there is no native dialog.
async function nativeOpenDialog() {
  if (!state.nativeDialog) return undefined;
  try {
    const picked = await bridge().invoke('plugin:dialog|open', {
      options: { multiple: false, directory: false, filters: [{ name: 'IFC model', extensions: ['ifc', 'IFC'] }] },
    });
    if (picked === null || picked === undefined) return null;
    const path = Array.isArray(picked) ? picked[0] : (typeof picked === 'object' ? picked.path : picked);
    return typeof path === 'string' ? path : null;
  } catch {
    state.nativeDialog = false;
    return undefined;
  }
}

async function onOpenClicked() {
  const path = await nativeOpenDialog();
  if (typeof path === 'string') openPath(path);
  else if (path === undefined) ui.fileInput.click();
}

function onFileChosen() {
  const file = ui.fileInput.files && ui.fileInput.files[0];
  ui.fileInput.value = '';
  if (!file) return;
  // Some shells tell the chosen file's path; then the model streams like a dropped one.
  if (typeof file.path === 'string' && file.path) openPath(file.path);
  else openBytes(file.name, file);
}

function onDrop(ev) {
  ev.preventDefault();
  document.body.classList.remove('dragging');
  const dt = ev.dataTransfer;
  if (!dt) return;
  const paths = pathsFromUriList(dt.getData('text/uri-list'));
  const ifcPath = paths.find(isIfcName) || paths[0];
  if (ifcPath) { openPath(ifcPath); return; }
  const file = dt.files && dt.files[0];
  if (file) {
    if (typeof file.path === 'string' && file.path) openPath(file.path);
    else openBytes(file.name, file);
  }
}

function closePanel() {
  state.selected = null;
  state.propertiesShown = null;
  ui.panel.hidden = true;
  ui.panelBody.replaceChildren();
  if (viewer) viewer.highlight(null);
  if (treeView) treeView.select(-1);
  updateButtons();
}

// "South wall · IfcWall #51" when the tree knows the element, else "Element #51". Set as text.
function elementTitle(expressId) {
  const node = spatialTree ? spatialTree.nodeOf(expressId) : -1;
  if (node < 0 || node >= spatialTree.store.count) return `Element #${expressId}`;
  const name = spatialTree.store.text(node, 'name');
  const type = spatialTree.typeOf(node);
  return name ? `${name} · ${type} #${expressId}` : `${type} #${expressId}`;
}

function renderProperties(expressId, reply) {
  const sections = propertySections(reply);
  ui.panelTitle.textContent = elementTitle(expressId);
  const nodes = [];
  if (sections.length === 0) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'No property or quantity sets.';
    nodes.push(p);
  }
  for (const section of sections) {
    const details = document.createElement('details');
    details.open = true;
    details.className = section.kind;
    const summary = document.createElement('summary');
    summary.textContent = section.title;
    details.appendChild(summary);
    const table = document.createElement('table');
    for (const [name, value] of section.rows) {
      const tr = document.createElement('tr');
      const th = document.createElement('th');
      th.textContent = name;
      const td = document.createElement('td');
      td.textContent = value;
      tr.append(th, td);
      table.appendChild(tr);
    }
    details.appendChild(table);
    nodes.push(details);
  }
  ui.panelBody.replaceChildren(...nodes);
  state.propertiesShown = { expressId, sets: sections.map((s) => s.title) };
  log(`properties expressId=${expressId} sets=${JSON.stringify(state.propertiesShown.sets)}`);
}

// fromTree: the tree row was clicked, so the tree keeps its scroll position.
async function select(expressId, { fromTree = false } = {}) {
  if (expressId === null || expressId === undefined) { closePanel(); return; }
  state.selected = expressId;
  viewer.highlight(expressId);
  if (spatialTree) {
    const node = spatialTree.nodeOf(expressId);
    treeView.select(node, { scroll: !fromTree });
  }
  updateButtons();
  log(`selected expressId=${expressId}`);
  ui.panel.hidden = false;
  ui.panelTitle.textContent = elementTitle(expressId);
  if (state.path === null) {
    const p = document.createElement('p');
    p.className = 'empty';
    p.textContent = 'Properties need a file opened by its path (drop it from a file manager).';
    ui.panelBody.replaceChildren(p);
    return;
  }
  const loading = document.createElement('p');
  loading.className = 'empty';
  loading.textContent = 'Loading properties…';
  ui.panelBody.replaceChildren(loading);
  const generation = state.generation;
  try {
    const reply = await bridge().invoke('get_native_properties', { path: state.path, expressId });
    if (state.selected !== expressId || state.generation !== generation) return;
    renderProperties(expressId, reply);
  } catch (e) {
    if (state.selected !== expressId || state.generation !== generation) return;
    ui.panelBody.replaceChildren();
    showError(`Could not read the properties of #${expressId}: ${errorText(e)}`);
  }
}

async function runExport(kind) {
  if (state.path === null || state.exporting) return null;
  state.exporting = true;
  updateButtons();
  const label = kind === 'glb' ? 'GLB' : 'IFC';
  showProgress(0.5, `Exporting ${label}…`);
  try {
    const reply = kind === 'glb'
      ? await bridge().invoke('export_glb_native', glbExportArgs(state.path, state.shown.exportSets()))
      : await bridge().invoke('export_ifc_native', ifcExportArgs(state.path, ui.schema.value));
    const message = exportMessage(kind, reply);
    state.lastExport = { kind, reply };
    showNotice(message);
    log(`export-${kind} ${message}`);
    return reply;
  } catch (e) {
    showError(`${label} export failed: ${errorText(e)}`);
    return null;
  } finally {
    state.exporting = false;
    hideProgress();
    updateButtons();
  }
}


// ---- spatial tree ------------------------------------------------------------------------

function settleTreeAfterFailure(path) {
  const message = treeMessageAfterFailure(path !== null, state.shards);
  if (message === null) {
    loadTree(path, state.generation);
    return;
  }
  state.tree = { status: 'none', entities: 0, message: '' };
  treeView.clear(message);
}

async function loadTree(path, generation) {
  state.tree = { status: 'loading', entities: 0, message: '' };
  treeView.clear('Reading the spatial structure…');
  try {
    const blob = await bridge().invoke('get_native_store', { path });
    if (state.generation !== generation) return;
    const store = decodeStore(blob);
    spatialTree = new SpatialTree(store);
    treeView.setTree(spatialTree);
    if (state.selected !== null) treeView.select(spatialTree.nodeOf(state.selected));
    state.tree = { status: 'ready', entities: store.count, message: '' };
    log(`tree entities=${store.count} roots=${spatialTree.roots.length} rows=${spatialTree.visibleRows().length}`);
  } catch (e) {
    if (state.generation !== generation) return;
    spatialTree = null;
    const message = `The spatial tree could not be read: ${errorText(e)}`;
    state.tree = { status: 'failed', entities: 0, message };
    treeView.clear(message);
    console.error('[viewer]', message);
  }
}

function onTreeSelect(node) {
  const id = spatialTree.idOf(node);
  if (id === 0) {
    treeView.toggle(node);
    return;
  }
  select(id, { fromTree: true });
}

// ---- hide and isolate --------------------------------------------------------------------

function isShown(id) {
  return state.shown.isShown(id);
}

function applyVisibility() {
  viewer.setVisibility(state.shown.everything ? null : isShown);
  if (treeView) treeView.render();
  updateButtons();
  const { hidden, isolated } = state.shown;
  log(`visibility hidden=${hidden.size} isolated=${isolated === null ? 'none' : isolated.size}`);
}

function resetVisibility() {
  state.shown.showAll();
}

// The ids a tree node or a selected element stands for: itself and everything it holds.
function idsOf(expressId) {
  if (spatialTree) {
    const node = spatialTree.nodeOf(expressId);
    if (node >= 0) return spatialTree.subtreeIds(node);
  }
  return [expressId];
}

function hideIds(ids) {
  state.shown.hide(ids);
  applyVisibility();
}

function isolateIds(ids) {
  state.shown.isolate(ids);
  applyVisibility();
}

function showAll() {
  state.shown.showAll();
  applyVisibility();
}

// ---- section plane -----------------------------------------------------------------------

function setSection(axis, t, flip) {
  state.section = { axis, t, flip, position: null };
  if (viewer) state.section.position = viewer.setSection(axis || null, t, flip);
  ui.section.value = axis;
  ui.sectionPos.value = String(Math.round(t * 1000));
  ui.sectionFlip.setAttribute('aria-pressed', String(flip));
  updateButtons();
}

function onSectionChanged(final) {
  const axis = ui.section.value;
  setSection(axis, Number(ui.sectionPos.value) / 1000, state.section.flip);
  if (final) {
    log(axis ? `section axis=${axis} at=${state.section.position === null ? '?' : state.section.position.toFixed(3)} flip=${state.section.flip}` : 'section off');
  }
}

// ---- measuring ---------------------------------------------------------------------------

function startMeasuring() {
  state.measure = { active: true, points: [], result: null };
  ui.measure.setAttribute('aria-pressed', 'true');
  document.body.classList.add('measuring');
  ui.measureResult.textContent = 'Click the first point';
  ui.measureResult.hidden = false;
  if (viewer) viewer.setMeasure([]);
}

function stopMeasuring() {
  state.measure = { active: false, points: [], result: null };
  ui.measure.setAttribute('aria-pressed', 'false');
  document.body.classList.remove('measuring');
  ui.measureResult.hidden = true;
  ui.measureResult.textContent = '';
  if (viewer) viewer.setMeasure([]);
}

function measureAt(clientX, clientY) {
  const picked = viewer.pickPoint(clientX, clientY);
  if (!picked) return null;
  const m = state.measure;
  if (m.points.length >= 2) { m.points = []; m.result = null; }
  m.points.push(picked.point);
  viewer.setMeasure(m.points);
  if (m.points.length === 1) {
    ui.measureResult.textContent = 'Click the second point';
  } else {
    const [a, b] = m.points;
    const metres = Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    m.result = formatDistance(metres, state.lengthUnitScale);
    ui.measureResult.textContent = `Distance ${m.result.text}`;
    log(`measure ${m.result.text}`);
  }
  return picked;
}

// ---- updates -----------------------------------------------------------------------------

// The check runs once the window is shown, which the program does only after the notice was
// accepted (or when it was started for diagnostics). An update is offered only when the reply
// names its version, which the program does only after acceptance.
function scheduleUpdateCheck() {
  const b = window.brisel;
  if (!b || typeof b.invoke !== 'function') return;
  let started = false;
  const run = () => {
    if (started || document.visibilityState !== 'visible') return;
    started = true;
    document.removeEventListener('visibilitychange', run);
    checkForUpdates();
  };
  document.addEventListener('visibilitychange', run);
  run();
}

async function checkForUpdates() {
  state.update = { status: 'checking', version: null, progress: null, error: null };
  try {
    const reply = await bridge().invoke('check_for_updates', {});
    const version = reply && typeof reply.version === 'string' ? reply.version : null;
    const status = reply && typeof reply.status === 'string' ? reply.status : 'unknown';
    log(`update-check status=${status} version=${version === null ? 'none' : version}`);
    if (status === 'update-available' && version !== null) {
      state.update = { status: 'available', version, progress: null, error: null };
      ui.updateText.textContent = `Brisel Desktop ${version} is available.`;
      ui.updateInstall.textContent = 'Install';
      ui.updateInstall.disabled = false;
      ui.update.classList.remove('failed');
      ui.updateMeter.hidden = true;
      ui.update.hidden = false;
    } else {
      state.update = { status, version: null, progress: null, error: null };
    }
  } catch (e) {
    // A missing feed or no network is not the user's problem: noted, not shown.
    state.update = { status: 'check-failed', version: null, progress: null, error: errorText(e) };
    log(`update-check failed: ${errorText(e)}`);
  }
}

const payloadOf = (p) => (p && typeof p === 'object' && 'payload' in p ? p.payload : p);

async function installUpdate() {
  const u = state.update;
  if (u.status !== 'available' && u.status !== 'failed') return;
  const b = bridge();
  state.update = { ...u, status: 'installing', progress: 0, error: null };
  ui.updateInstall.disabled = true;
  ui.update.classList.remove('failed');
  ui.updateText.textContent = `Downloading Brisel Desktop ${u.version}… 0%`;
  ui.updateBar.style.width = '0%';
  ui.updateMeter.hidden = false;
  const unlisten = [];
  const stop = () => { for (const f of unlisten.splice(0)) Promise.resolve(f).then((g) => typeof g === 'function' && g()); };
  const fail = (text) => {
    stop();
    state.update = { ...state.update, status: 'failed', error: text };
    ui.update.classList.add('failed');
    ui.updateText.textContent = `The update could not be installed: ${text}`;
    ui.updateMeter.hidden = true;
    ui.updateInstall.textContent = 'Try again';
    ui.updateInstall.disabled = false;
    log(`update-error ${text}`);
  };
  // Listening first, so that no event of the update is missed.
  unlisten.push(await b.listen('update://progress', (p) => {
    const v = Number(payloadOf(p));
    if (!Number.isFinite(v) || state.update.status !== 'installing') return;
    // Events may overtake each other on their way; the bar never runs backwards.
    const pct = Math.max(state.update.progress || 0, Math.min(100, Math.max(0, Math.round(v))));
    state.update.progress = pct;
    ui.updateBar.style.width = `${pct}%`;
    ui.updateText.textContent = pct >= 100
      ? `Installing Brisel Desktop ${state.update.version}; the program restarts when it is done.`
      : `Downloading Brisel Desktop ${state.update.version}… ${pct}%`;
    log(`update-progress ${pct}`);
  }));
  unlisten.push(await b.listen('update://error', (p) => {
    if (state.update.status === 'installing') fail(String(payloadOf(p)));
  }));
  try {
    await b.invoke('apply_update', {});
    log('update started');
  } catch (e) {
    fail(errorText(e));
  }
}

function wireCanvasClicks(canvas) {
  let down = null;
  canvas.addEventListener('pointerdown', (e) => { down = { x: e.clientX, y: e.clientY, button: e.button }; });
  canvas.addEventListener('pointerup', (e) => {
    if (!down || down.button !== 0) return;
    const moved = Math.hypot(e.clientX - down.x, e.clientY - down.y);
    down = null;
    if (moved > 4 || state.phase === 'idle') return;
    if (state.measure.active) measureAt(e.clientX, e.clientY);
    else select(viewer.pick(e.clientX, e.clientY));
  });
}

function start() {
  document.body.dataset.state = 'idle';
  for (const name of DETAIL_LEVELS) {
    const o = document.createElement('option');
    o.value = name;
    o.textContent = name;
    o.selected = name === 'medium';
    ui.detail.appendChild(o);
  }
  ui.errorClose.addEventListener('click', clearError);

  // Defined first so that a path handed over at start is never lost, even if the view fails.
  window.__devOpen = (path) => openPath(path);

  if (!webgl2Available()) {
    showError('WebGL2 is not available in this window, so the model cannot be drawn.');
    return;
  }
  try {
    viewer = new Viewer(ui.view);
  } catch (e) {
    showError(`The 3D view could not start: ${errorText(e)}`);
    return;
  }
  intake = new ShardIntakePool(SHARD_WORKER_SOURCE,
    shardWorkerCount(typeof navigator !== 'undefined' ? navigator.hardwareConcurrency : 1));
  treeView = new TreeView(ui.tree, {
    onSelect: onTreeSelect,
    onHide: (node) => hideIds(spatialTree.subtreeIds(node)),
    onIsolate: (node) => isolateIds(spatialTree.subtreeIds(node)),
    isShown,
  });
  if (!window.brisel) showError('The native bridge is missing: this page must run inside Brisel Desktop.');

  ui.open.addEventListener('click', onOpenClicked);
  ui.fileInput.addEventListener('change', onFileChosen);
  ui.fit.addEventListener('click', () => viewer.fit());
  // A new level takes effect with the next stream, so the open model is streamed again.
  ui.detail.addEventListener('change', () => {
    if (state.path !== null && state.phase !== 'loading') openPath(state.path);
  });
  ui.exportGlb.addEventListener('click', () => runExport('glb'));
  ui.exportIfc.addEventListener('click', () => runExport('ifc'));
  ui.hide.addEventListener('click', () => { if (state.selected !== null) hideIds(idsOf(state.selected)); });
  ui.isolate.addEventListener('click', () => { if (state.selected !== null) isolateIds(idsOf(state.selected)); });
  ui.showAll.addEventListener('click', showAll);
  ui.section.addEventListener('change', () => onSectionChanged(true));
  ui.sectionPos.addEventListener('input', () => onSectionChanged(false));
  ui.sectionPos.addEventListener('change', () => onSectionChanged(true));
  ui.sectionFlip.addEventListener('click', () => {
    state.section.flip = !state.section.flip;
    onSectionChanged(true);
  });
  ui.measure.addEventListener('click', () => (state.measure.active ? stopMeasuring() : startMeasuring()));
  ui.updateInstall.addEventListener('click', installUpdate);
  ui.updateLater.addEventListener('click', () => { ui.update.hidden = true; });
  wireCanvasClicks(viewer.renderer.domElement);
  viewer.renderer.domElement.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    showError('The 3D view lost its graphics context. Open the model again to redraw it.');
  });
  window.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
  window.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  window.addEventListener('drop', onDrop);
  window.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement) return;
    if (state.phase !== 'ready' && e.key !== 'Escape') return;
    if (e.key === 'f' || e.key === 'F') viewer.fit();
    else if ((e.key === 'h' || e.key === 'H') && state.selected !== null) hideIds(idsOf(state.selected));
    else if ((e.key === 'i' || e.key === 'I') && state.selected !== null) isolateIds(idsOf(state.selected));
    else if (e.key === 'u' || e.key === 'U') showAll();
    else if (e.key === 'm' || e.key === 'M') (state.measure.active ? stopMeasuring() : startMeasuring());
    else if (e.key === 'Escape') { if (state.measure.active) stopMeasuring(); else closePanel(); }
  });

  // What an automated check of the running program reads and drives.
  window.__briselView = {
    state: () => ({
      phase: state.phase, path: state.path, shards: state.shards, meshes: state.meshes,
      triangles: viewer.triangles, selected: state.selected, properties: state.propertiesShown,
      error: state.error, lastExport: state.lastExport, tree: { ...state.tree },
      hidden: [...state.shown.hidden], isolated: state.shown.isolated ? [...state.shown.isolated] : null,
      lengthUnitScale: state.lengthUnitScale,
      section: { axis: state.section.axis, t: state.section.t, flip: state.section.flip, position: state.section.position },
      measure: { active: state.measure.active, points: state.measure.points.map((p) => [...p]), result: state.measure.result },
      update: { ...state.update },
    }),
    // The tree as listed: [{ expressId, type, name, depth, expanded }] of every row (after
    // expandAll: every node).
    treeRows: () => (spatialTree ? [...spatialTree.visibleRows()].map((n) => ({
      expressId: spatialTree.idOf(n), type: spatialTree.typeOf(n), name: spatialTree.label(n).name,
      depth: spatialTree.level(n), expanded: !!spatialTree.expanded[n],
    })) : []),
    expandTree: () => { if (spatialTree) { spatialTree.expandAll(); treeView.render(); } },
    treeRowElement: (expressId) => (spatialTree ? treeView.rowOfNode(spatialTree.nodeOf(expressId)) : null),
    elementBox: (id) => viewer.elementBox(id),
    shownTriangles: (id) => viewer.shownTriangles(id),
    screenPoint: (p) => viewer.screenPoint(p),
    setView: (position, target) => viewer.setView(position, target),
    bounds: () => { const b = viewer.bounds(); return b.isEmpty() ? null : { min: b.min.toArray(), max: b.max.toArray() }; },
    modelScreenBox: () => viewer.modelScreenBox(),
    elementIds: () => viewer.elementIds(),
    elementScreenPoint: (id) => viewer.elementScreenPoint(id),
    pick: (x, y) => viewer.pick(x, y),
    select: (id) => select(id),
    exportGlb: () => runExport('glb'),
    exportIfc: () => runExport('ifc'),
    fit: () => viewer.fit(),
    renders: () => viewer.renders || 0,
  };
  updateButtons();
  log(`ready pendingOpen=${window.__briselPendingOpen === true}`);
  scheduleUpdateCheck();
}

start();
