// The 3D view: a WebGL2 renderer with orbit, pan and zoom, one or two draw batches per shard,
// picking by ray and highlighting by recolouring the picked element's vertices.

import {
  Box3, BufferAttribute, BufferGeometry, DirectionalLight, DoubleSide, Group, HemisphereLight, LinearSRGBColorSpace, MathUtils, Mesh, MeshLambertMaterial, PerspectiveCamera, Raycaster, Scene, Vector2, Vector3, WebGLRenderer,
} from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { rangeOfTriangle } from './batch.js';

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
    container.appendChild(this.renderer.domElement);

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
    this.byElement = new Map(); // expressId -> [{ mesh, range }]
    this.selected = null;
    this.triangles = 0;

    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.screenSpacePanning = true;
    this.controls.zoomToCursor = true;
    this.radius = 10;
    // Set once the user moves the camera; until then the view keeps fitting the growing model.
    this.userMoved = false;
    this.controls.addEventListener('start', () => { this.userMoved = true; });
    this.controls.addEventListener('change', () => {
      this.updateClipping();
      this.requestRender();
    });

    this.raycaster = new Raycaster();
    this.renderPending = false;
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

  // Renders on the next frame; a window that is hidden or off screen gets no frames, so a timer
  // draws then instead (the program's window starts hidden, and snapshots read the buffer).
  requestRender() {
    if (this.renderPending) return;
    this.renderPending = true;
    let frame = 0, timer = 0;
    const draw = () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      this.renderPending = false;
      this.renderNow();
    };
    frame = requestAnimationFrame(draw);
    timer = setTimeout(draw, 100);
  }

  renderNow() {
    this.fitToContainer();
    this.renderer.render(this.scene, this.camera);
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
    g.computeBoundingBox();
    g.computeBoundingSphere();
    const material = new MeshLambertMaterial({
      vertexColors: true,
      side: DoubleSide,
      transparent: seeThrough,
      depthWrite: !seeThrough,
    });
    const mesh = new Mesh(g, material);
    mesh.renderOrder = seeThrough ? 1 : 0;
    mesh.userData.ranges = batch.ranges;
    this.model.add(mesh);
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

  // Client coordinates -> the express id under the pointer, or null.
  pick(clientX, clientY) {
    this.fitToContainer();
    const rect = this.renderer.domElement.getBoundingClientRect();
    const ndc = new Vector2(
      ((clientX - rect.left) / rect.width) * 2 - 1,
      -((clientY - rect.top) / rect.height) * 2 + 1);
    this.raycaster.setFromCamera(ndc, this.camera);
    const hits = this.raycaster.intersectObjects(this.model.children, false);
    for (const hit of hits) {
      const range = rangeOfTriangle(hit.object.userData.ranges, hit.faceIndex);
      if (range) return range.expressId;
    }
    return null;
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
}
