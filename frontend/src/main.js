// The viewer page: opens a model (file dialog, drop, or the path the program hands over at
// start), streams it from the native side, draws it, shows an element's properties on click and
// offers the two exports. Everything it needs of native code goes through window.brisel.

import { Viewer, webgl2Available } from './viewer.js';
import { buildBatches } from './batch.js';
import { streamModel, StreamAborted, DETAIL_LEVELS } from './stream.js';
import { baseName, isIfcName, pathsFromUriList } from './paths.js';
import { propertySections } from './properties.js';
import { glbExportArgs, ifcExportArgs, exportMessage } from './exports.js';
import { meshesFromGeometryReply } from './plain.js';
import { errorText } from './errors.js';

// Opening by bytes sends them as a JSON array of numbers; past this size that is not sensible.
const MAX_PLAIN_BYTES = 64 * 1024 * 1024;

const $ = (id) => document.getElementById(id);
const ui = {
  open: $('open'), detail: $('detail'), fit: $('fit'), exportGlb: $('export-glb'), exportIfc: $('export-ifc'),
  schema: $('schema'), title: $('title'), progress: $('progress'), progressBar: $('progress-bar'),
  progressText: $('progress-text'), error: $('error'), errorText: $('error-text'), errorClose: $('error-close'),
  notice: $('notice'), view: $('view'), panel: $('panel'), panelTitle: $('panel-title'), panelBody: $('panel-body'),
  hint: $('drop-hint'), fileInput: $('file-input'),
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
};

let viewer = null;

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
  clearError();
  closePanel();
  viewer.clear();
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
  try {
    const result = await streamModel(bridge(), {
      path, cacheKey, detail, signal,
      onShard: (shard) => {
        skipped += addMeshes(shard.meshes);
        state.shards++;
        if (!viewer.userMoved) viewer.fit();
        updateButtons();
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
    hideProgress();
    if (!viewer.userMoved) viewer.fit();
    setPhase('ready');
    const m = result.manifest || {};
    const summary = `${state.meshes} meshes, ${m.totalTriangles ?? viewer.triangles} triangles, ${result.shardCount} shards`;
    ui.title.textContent = `${state.name} — ${summary}`;
    const box = viewer.modelScreenBox();
    log(`model-ready shards=${result.shardCount} meshes=${state.meshes} triangles=${viewer.triangles}` +
      (box ? ` box=${box.x0},${box.y0},${box.x1},${box.y1}` : ''));
    if (result.shardErrors.length) {
      showError(`${result.shardErrors.length} of ${result.shardCount} shards could not be loaded (${result.shardErrors[0]}).`,
        `${result.shardErrors.length} of ${result.shardCount} shards could not be loaded`);
    }
    if (skipped) log(`skipped ${skipped} meshes with invalid triangles`);
    result.reply.then((r) => {
      if (r && !signal.aborted) log(`stream timings total=${Math.round(r.totalTimeMs)}ms parse=${Math.round(r.parseTimeMs)}ms`);
      if (r && !signal.aborted) showScanErrors(baseName(path), r.scanErrors);
    });
  } catch (e) {
    if (e instanceof StreamAborted || signal.aborted) return;
    hideProgress();
    setPhase(state.shards > 0 ? 'ready' : 'error');
    showError(`Could not open ${baseName(path)}: ${errorText(e)}`, `Could not open the model: ${errorText(e)}`);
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
}

function renderProperties(expressId, reply) {
  const sections = propertySections(reply);
  ui.panelTitle.textContent = `Element #${expressId}`;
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

async function select(expressId) {
  if (expressId === null || expressId === undefined) { closePanel(); return; }
  state.selected = expressId;
  viewer.highlight(expressId);
  ui.panel.hidden = false;
  ui.panelTitle.textContent = `Element #${expressId}`;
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
      ? await bridge().invoke('export_glb_native', glbExportArgs(state.path))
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

function wireCanvasClicks(canvas) {
  let down = null;
  canvas.addEventListener('pointerdown', (e) => { down = { x: e.clientX, y: e.clientY, button: e.button }; });
  canvas.addEventListener('pointerup', (e) => {
    if (!down || down.button !== 0) return;
    const moved = Math.hypot(e.clientX - down.x, e.clientY - down.y);
    down = null;
    if (moved > 4 || state.phase === 'idle') return;
    select(viewer.pick(e.clientX, e.clientY));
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
    if (e.key === 'f' || e.key === 'F') viewer.fit();
    else if (e.key === 'Escape') closePanel();
  });

  // What an automated check of the running program reads and drives.
  window.__briselView = {
    state: () => ({
      phase: state.phase, path: state.path, shards: state.shards, meshes: state.meshes,
      triangles: viewer.triangles, selected: state.selected, properties: state.propertiesShown,
      error: state.error, lastExport: state.lastExport,
    }),
    modelScreenBox: () => viewer.modelScreenBox(),
    elementIds: () => viewer.elementIds(),
    elementScreenPoint: (id) => viewer.elementScreenPoint(id),
    pick: (x, y) => viewer.pick(x, y),
    select: (id) => select(id),
    exportGlb: () => runExport('glb'),
    exportIfc: () => runExport('ifc'),
    fit: () => viewer.fit(),
  };
  updateButtons();
  log(`ready pendingOpen=${window.__briselPendingOpen === true}`);
}

start();
