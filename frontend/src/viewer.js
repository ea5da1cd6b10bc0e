// The 3D view: a WebGL2 renderer with orbit, pan and zoom, one or two draw batches per shard,
// picking by ray and highlighting by recolouring the picked element's vertices. Hidden elements
// keep their vertices but their triangles collapse to one point, so neither drawing nor picking
// sees them; the section plane clips the model's materials only, never the measuring marks.

import {
  Box3, BufferAttribute, BufferGeometry, DirectionalLight, DoubleSide, Group, HemisphereLight, Line, LineBasicMaterial, LinearSRGBColorSpace, MathUtils, Mesh, MeshLambertMaterial, PerspectiveCamera, Plane, Points, PointsMaterial, Raycaster, Scene, Sphere, Vector2, Vector3, WebGLRenderer,
} from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { rangeOfTriangle } from './batch.js';
import { sectionPlane } from './section.js';
import { snapCandidate } from './measure.js';
import { onNextFrame } from './frames.js';
import { drawDelay } from './draw_rate.js';

const clockNow = () => performance.now();

// A measuring click snaps to a corner of the surface it hits when one is this close on screen.
export const SNAP_PIXELS = 12;
const MEASURE_COLOUR = 0xd0306a;

const HIGHLIGHT = [1.0, 0.55, 0.1];
const BACKGROUND = 0xe9edf1;

export function webgl2Available() {
  try {
    const c = document.createElement('canvas');
    return !!c.getContext('webgl2');
  } catch {
    return false;
  }
}

export class Viewer {
  constructor(container) {
    this.container = container;
    this.renderer = new WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    // File colours are shown as written, without a colour-space conversion.
    this.renderer.outputColorSpace = LinearSRGBColorSpace;
    this.renderer.setClearColor(BACKGROUND, 1);
    this.renderer.localClippingEnabled = true;
    container.appendChild(this.renderer.domElement);
    // Shared by every model material: holds the section plane while one is on.
    this.clipPlanes = [];
    this.section = null; // { axis, t, flip, plane, position }

    this.scene = new Scene();
    this.camera = new PerspectiveCamera(45, 1, 0.1, 1000);
    this.camera.position.set(10, 8, 10);
    this.scene.add(new HemisphereLight(0xffffff, 0x666677, 1.6));
    const sun = new DirectionalLight(0xffffff, 1.4);
    sun.position.set(0.5, 1, 0.3);
    this.scene.add(sun);
    this.scene.add(sun.target);

    this.model = new Group();
    this.scene.add(this.model);
    this.overlay = new Group();
    this.overlay.renderOrder = 10;
    this.scene.add(this.overlay);
    this.isShown = null; // expressId -> bool, or null when everything is shown
    this.byElement = new Map(); // expressId -> [{ mesh, range }]
    this.selected = null;
    this.triangles = 0;

    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.screenSpacePanning = true;
    this.controls.zoomToCursor = true;
    this.radius = 10;
    // Set once the user moves the camera; until then the view keeps fitting the growing model.
    this.userMoved = false;
    // Between start and end the camera follows the user's pointer or wheel.
    this.interacting = false;
    this.controls.addEventListener('start', () => { this.userMoved = true; this.interacting = true; });
    this.controls.addEventListener('end', () => { this.interacting = false; });
    this.controls.addEventListener('change', () => {
      this.updateClipping();
      this.requestRender(this.interacting);
    });

    this.raycaster = new Raycaster();
    this.renderPending = false;
    this.renderDue = 0;
    this.cancelRender = null;
    // Set while a model streams in: drawing is then held to a bounded rate (draw_rate.js).
    this.streaming = false;
    this.lastDrawEnd = null;
    this.lastDrawMs = 0;
    this.drawStats = { draws: 0, ms: 0, lastMs: 0 };
    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
  }

  // Follows the container's size; also checked before every frame, since a window without
  // frames delivers no resize observations.
  fitToContainer() {
    const w = Math.max(1, this.container.clientWidth);
    const h = Math.max(1, this.container.clientHeight);
    if (w === this.width && h === this.height) return;
    this.width = w;
    this.height = h;
    this.renderer.setSize(w, h, false);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
  }

  resize() {
    this.fitToContainer();
    this.requestRender();
  }

  // interactive: the user moves the camera, which is drawn sooner than new content.
  requestRender(interactive = false) {
    const now = clockNow();
    const delay = drawDelay({
      now, lastDrawEnd: this.lastDrawEnd, lastDrawMs: this.lastDrawMs, streaming: this.streaming, interactive,
    });
    if (this.renderPending && now + delay >= this.renderDue) return;
    if (this.cancelRender) this.cancelRender();
    this.renderPending = true;
    this.renderDue = now + delay;
    const draw = () => {
      this.cancelRender = null;
      this.renderPending = false;
      this.renderNow();
    };
    if (delay <= 0) {
      this.cancelRender = onNextFrame(draw);
    } else {
      let cancelFrame = null;
      const timer = setTimeout(() => { cancelFrame = onNextFrame(draw); }, delay);
      this.cancelRender = () => { clearTimeout(timer); if (cancelFrame) cancelFrame(); };
    }
  }

  renderNow() {
    if (this.cancelRender) { this.cancelRender(); this.cancelRender = null; }
    this.renderPending = false;
    this.fitToContainer();
    const t0 = clockNow();
    this.renderer.render(this.scene, this.camera);
    const t1 = clockNow();
    this.lastDrawEnd = t1;
    this.lastDrawMs = t1 - t0;
    this.drawStats.draws++;
    this.drawStats.ms += t1 - t0;
    this.drawStats.lastMs = t1 - t0;
    this.renders = (this.renders || 0) + 1;
  }

  // Streaming on: draws are held to a bounded rate until it is switched off again.
  setStreaming(on) {
    this.streaming = !!on;
  }

  // Draw figures since the last call: { draws, ms, lastMs }.
  takeDrawStats() {
    const stats = { ...this.drawStats };
    this.drawStats = { draws: 0, ms: 0, lastMs: 0 };
    return stats;
  }

  clear() {
    for (const child of [...this.model.children]) {
      child.geometry.dispose();
      child.material.dispose();
      this.model.remove(child);
    }
    this.byElement.clear();
    this.selected = null;
    this.triangles = 0;
    this.userMoved = false;
    this.isShown = null;
    this.setMeasure([]);
    this.setSection(null);
    this.requestRender();
  }

  // batches: the result of buildBatches for one shard.
  addBatches({ opaque, transparent }) {
    if (opaque) this.addBatch(opaque, false);
    if (transparent) this.addBatch(transparent, true);
    this.requestRender();
  }

  addBatch(batch, seeThrough) {
    const g = new BufferGeometry();
    g.setAttribute('position', new BufferAttribute(batch.positions, 3));
    g.setAttribute('normal', new BufferAttribute(batch.normals, 3));
    g.setAttribute('color', new BufferAttribute(batch.colors, 4));
    g.setIndex(new BufferAttribute(batch.indices, 1));
    if (batch.bounds) {
      // Found where the batch was built (off this thread when a worker takes in the shards).
      const { min, max, radius } = batch.bounds;
      g.boundingBox = new Box3(new Vector3(...min), new Vector3(...max));
      g.boundingSphere = new Sphere(g.boundingBox.getCenter(new Vector3()), radius);
    } else {
      g.computeBoundingBox();
      g.computeBoundingSphere();
    }
    const material = new MeshLambertMaterial({
      vertexColors: true,
      side: DoubleSide,
      transparent: seeThrough,
      depthWrite: !seeThrough,
      clippingPlanes: this.clipPlanes,
    });
    const mesh = new Mesh(g, material);
    mesh.renderOrder = seeThrough ? 1 : 0;
    mesh.userData.ranges = batch.ranges;
    mesh.userData.shown = new Uint8Array(batch.ranges.length).fill(1);
    mesh.userData.baseIndex = null;
    this.model.add(mesh);
    if (this.isShown) this.applyVisibilityTo(mesh);
    for (const range of batch.ranges) {
      let list = this.byElement.get(range.expressId);
      if (!list) this.byElement.set(range.expressId, (list = []));
      list.push({ mesh, range });
      if (this.selected === range.expressId) this.paint(mesh, range, HIGHLIGHT);
    }
    this.triangles += batch.indices.length / 3;
  }

  // Near and far planes follow the orbit distance, so zooming in close does not cut the model
  // and a far view still keeps depth precision.
  updateClipping() {
    const d = this.camera.position.distanceTo(this.controls.target);
    this.camera.near = Math.max(d / 1000, this.radius / 100000, 1e-4);
    this.camera.far = d + this.radius * 4;
    this.camera.updateProjectionMatrix();
  }

  bounds() {
    const box = new Box3();
    for (const child of this.model.children) box.union(child.geometry.boundingBox);
    return box;
  }

  fit() {
    this.userMoved = false;
    const box = this.bounds();
    if (box.isEmpty()) return;
    const center = box.getCenter(new Vector3());
    const radius = Math.max(box.getSize(new Vector3()).length() / 2, 1e-3);
    const fov = MathUtils.degToRad(this.camera.fov);
    const fitFov = this.camera.aspect < 1 ? 2 * Math.atan(Math.tan(fov / 2) * this.camera.aspect) : fov;
    const distance = radius / Math.sin(fitFov / 2);
    const dir = new Vector3(1, 0.75, 1.2).normalize();
    this.camera.position.copy(center).addScaledVector(dir, distance);
    this.radius = radius;
    this.controls.target.copy(center);
    this.controls.update();
    this.updateClipping();
    this.requestRender();
  }

  // The nearest surface under a client point that is drawn: not hidden, not cut away by the
  // section plane. -> { hit, range } or null.
  pickHit(clientX, clientY) {
    this.fitToContainer();
    const rect = this.renderer.domElement.getBoundingClientRect();
    const ndc = new Vector2(
      ((clientX - rect.left) / rect.width) * 2 - 1,
      -((clientY - rect.top) / rect.height) * 2 + 1);
    this.raycaster.setFromCamera(ndc, this.camera);
    const hits = this.raycaster.intersectObjects(this.model.children, false);
    const plane = this.clipPlanes[0];
    for (const hit of hits) {
      if (plane && plane.distanceToPoint(hit.point) < 0) continue;
      const range = rangeOfTriangle(hit.object.userData.ranges, hit.faceIndex);
      if (range) return { hit, range };
    }
    return null;
  }

  // Client coordinates -> the express id under the pointer, or null.
  pick(clientX, clientY) {
    const found = this.pickHit(clientX, clientY);
    return found ? found.range.expressId : null;
  }

  // A surface point for measuring: the hit point, or the corner of the hit triangle nearest to
  // the pointer when it is within SNAP_PIXELS on screen. -> { point: [x, y, z], expressId,
  // snapped } or null.
  pickPoint(clientX, clientY) {
    const found = this.pickHit(clientX, clientY);
    if (!found) return null;
    const { hit, range } = found;
    const pos = hit.object.geometry.getAttribute('position');
    const corners = [hit.face.a, hit.face.b, hit.face.c].map((v) => {
      const p = new Vector3().fromBufferAttribute(pos, v);
      const s = this.toClient(p);
      return { x: s.x, y: s.y, p };
    });
    const snap = snapCandidate(corners, clientX, clientY, SNAP_PIXELS);
    const p = snap ? snap.p : hit.point;
    return { point: [p.x, p.y, p.z], expressId: range.expressId, snapped: !!snap };
  }

  // ---- hide and isolate ------------------------------------------------------------------

  // isShown: expressId -> bool, or null to show everything.
  setVisibility(isShown) {
    this.isShown = isShown;
    for (const mesh of this.model.children) this.applyVisibilityTo(mesh);
    this.requestRender();
  }

  applyVisibilityTo(mesh) {
    const { ranges, shown } = mesh.userData;
    const index = mesh.geometry.index;
    let changed = false;
    for (let r = 0; r < ranges.length; r++) {
      const want = !this.isShown || this.isShown(ranges[r].expressId) ? 1 : 0;
      if (shown[r] === want) continue;
      // The original indices are kept once something is hidden, to bring triangles back.
      if (!mesh.userData.baseIndex) mesh.userData.baseIndex = index.array.slice();
      const { indexStart, indexCount } = ranges[r];
      if (want) index.array.set(mesh.userData.baseIndex.subarray(indexStart, indexStart + indexCount), indexStart);
      else index.array.fill(ranges[r].vertexStart, indexStart, indexStart + indexCount);
      shown[r] = want;
      changed = true;
    }
    if (changed) index.needsUpdate = true;
  }

  // ---- section plane ---------------------------------------------------------------------

  // axis: 'x' | 'y' | 'z' (file axes) or null for none; t: 0..1 across the model's bounds.
  // -> the cut's position along the axis in metres, or null.
  setSection(axis, t = 0.5, flip = false) {
    this.clipPlanes.length = 0;
    this.section = null;
    if (axis) {
      const box = this.bounds();
      const cut = box.isEmpty() ? null
        : sectionPlane(axis, { min: box.min.toArray(), max: box.max.toArray() }, t, flip);
      if (cut) {
        const plane = new Plane(new Vector3(...cut.plane.normal), cut.plane.constant);
        this.clipPlanes.push(plane);
        this.section = { axis, t, flip, plane, position: cut.position };
      }
    }
    // The number of planes is part of each material's program.
    for (const mesh of this.model.children) mesh.material.needsUpdate = true;
    this.requestRender();
    return this.section ? this.section.position : null;
  }

  // ---- measuring marks -------------------------------------------------------------------

  // points: up to two [x, y, z]; drawn over the model, never clipped.
  setMeasure(points) {
    for (const child of [...this.overlay.children]) {
      child.geometry.dispose();
      child.material.dispose();
      this.overlay.remove(child);
    }
    if (points.length) {
      const flat = new Float32Array(points.flat());
      const dots = new BufferGeometry();
      dots.setAttribute('position', new BufferAttribute(flat, 3));
      const marks = new Points(dots, new PointsMaterial({ color: MEASURE_COLOUR, size: 9, sizeAttenuation: false, depthTest: false }));
      marks.renderOrder = 11;
      this.overlay.add(marks);
      if (points.length > 1) {
        const seg = new BufferGeometry();
        seg.setAttribute('position', new BufferAttribute(flat.slice(0, 6), 3));
        const line = new Line(seg, new LineBasicMaterial({ color: MEASURE_COLOUR, depthTest: false }));
        line.renderOrder = 10;
        this.overlay.add(line);
      }
    }
    this.requestRender();
  }

  // ---- camera ----------------------------------------------------------------------------

  setView(position, target) {
    this.userMoved = true;
    this.camera.position.set(...position);
    this.controls.target.set(...target);
    this.controls.update();
    this.updateClipping();
    this.requestRender();
  }

  // A page point -> client coordinates { x, y, depth }.
  screenPoint(point) {
    this.fitToContainer();
    return this.toClient(new Vector3(...point));
  }

  paint(mesh, range, rgb) {
    const colors = mesh.geometry.getAttribute('color');
    const [r, g, b] = rgb || range.color;
    for (let v = range.vertexStart; v < range.vertexStart + range.vertexCount; v++) {
      colors.array[v * 4] = r;
      colors.array[v * 4 + 1] = g;
      colors.array[v * 4 + 2] = b;
    }
    colors.needsUpdate = true;
  }

  highlight(expressId) {
    if (this.selected !== null) {
      for (const { mesh, range } of this.byElement.get(this.selected) || []) this.paint(mesh, range, null);
    }
    this.selected = expressId;
    if (expressId !== null) {
      for (const { mesh, range } of this.byElement.get(expressId) || []) this.paint(mesh, range, HIGHLIGHT);
    }
    this.requestRender();
  }

  toClient(point) {
    const rect = this.renderer.domElement.getBoundingClientRect();
    const p = point.clone().project(this.camera);
    return { x: rect.left + ((p.x + 1) / 2) * rect.width, y: rect.top + ((1 - p.y) / 2) * rect.height, depth: p.z };
  }

  // The model's bounding box as projected on the screen, in client pixels, clipped to the canvas.
  modelScreenBox() {
    this.fitToContainer();
    const box = this.bounds();
    if (box.isEmpty()) return null;
    const rect = this.renderer.domElement.getBoundingClientRect();
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (let i = 0; i < 8; i++) {
      const c = new Vector3(i & 1 ? box.max.x : box.min.x, i & 2 ? box.max.y : box.min.y, i & 4 ? box.max.z : box.min.z);
      const p = this.toClient(c);
      x0 = Math.min(x0, p.x); y0 = Math.min(y0, p.y); x1 = Math.max(x1, p.x); y1 = Math.max(y1, p.y);
    }
    const clip = (v, lo, hi) => Math.round(Math.min(hi, Math.max(lo, v)));
    return {
      x0: clip(x0, rect.left, rect.right), y0: clip(y0, rect.top, rect.bottom),
      x1: clip(x1, rect.left, rect.right), y1: clip(y1, rect.top, rect.bottom),
    };
  }

  // A client point where a click picks this element (a triangle centre that the ray reaches
  // first), or null when none of its larger triangles is visible.
  elementScreenPoint(expressId) {
    const parts = this.byElement.get(expressId) || [];
    const candidates = [];
    for (const { mesh, range } of parts) {
      const pos = mesh.geometry.getAttribute('position').array;
      const idx = mesh.geometry.index.array;
      for (let i = range.indexStart; i < range.indexStart + range.indexCount; i += 3) {
        const a = idx[i] * 3, b = idx[i + 1] * 3, c = idx[i + 2] * 3;
        const va = new Vector3(pos[a], pos[a + 1], pos[a + 2]);
        const vb = new Vector3(pos[b], pos[b + 1], pos[b + 2]);
        const vc = new Vector3(pos[c], pos[c + 1], pos[c + 2]);
        const area = new Vector3().crossVectors(vb.clone().sub(va), vc.clone().sub(va)).length();
        candidates.push({ area, centre: va.add(vb).add(vc).divideScalar(3) });
      }
    }
    candidates.sort((p, q) => q.area - p.area);
    const rect = this.renderer.domElement.getBoundingClientRect();
    for (const { centre } of candidates.slice(0, 64)) {
      const p = this.toClient(centre);
      if (p.depth < -1 || p.depth > 1) continue;
      const x = Math.round(p.x), y = Math.round(p.y);
      if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) continue;
      if (this.pick(x, y) === expressId) return { x, y };
    }
    return null;
  }

  elementIds() {
    return [...this.byElement.keys()];
  }

  // The page-space bounds of one element's vertices, or null.
  elementBox(expressId) {
    const box = new Box3();
    for (const { mesh, range } of this.byElement.get(expressId) || []) {
      const pos = mesh.geometry.getAttribute('position');
      for (let v = range.vertexStart; v < range.vertexStart + range.vertexCount; v++) {
        box.expandByPoint(new Vector3().fromBufferAttribute(pos, v));
      }
    }
    return box.isEmpty() ? null : { min: box.min.toArray(), max: box.max.toArray() };
  }

  // How many of an element's triangles are drawn now (0 when it is hidden).
  shownTriangles(expressId) {
    let n = 0;
    for (const { mesh, range } of this.byElement.get(expressId) || []) {
      const r = mesh.userData.ranges.indexOf(range);
      if (mesh.userData.shown[r]) n += range.indexCount / 3;
    }
    return n;
  }
}
