// The spatial tree of a model, built from its entity store: project -> site -> building ->
// storey -> elements (and the parts of aggregated elements), as the file's aggregation and
// containment relations say. Nodes are small integers: 0..count-1 are the store's records,
// then one node for the project and one for the products that no relation places. The tree
// is built without recursion and with a visited mark, so a file whose relations repeat a child
// or form a cycle still gives a finite tree: a child keeps the first parent that reaches it.
// Only the rows of expanded nodes are listed, so a tree of a million elements stays cheap.

const EMPTY = Object.freeze([]);

// Node kinds beyond the store's records.
export const KIND_ENTITY = 0;
export const KIND_PROJECT = 1;
export const KIND_UNPLACED = 2;

export const UNPLACED_LABEL = 'Not in the spatial structure';

const OPEN_AT_START = new Set(['IfcSite', 'IfcBuilding', 'IfcFacility', 'IfcBridge', 'IfcRoad', 'IfcRailway', 'IfcMarineFacility']);
const STOREY_LIKE = new Set(['IfcBuildingStorey', 'IfcFacilityPart', 'IfcBridgePart', 'IfcRoadPart', 'IfcRailwayPart', 'IfcFacilityPartCommon', 'IfcMarinePart']);
// A storey with at most this many children starts open.
const OPEN_STOREY_CHILDREN = 60;

export class SpatialTree {
  constructor(store) {
    this.store = store;
    const count = store.count;
    this.projectNode = count;
    this.unplacedNode = count + 1;
    const total = count + 2;
    this.parent = new Int32Array(total).fill(-1);
    this.depth = new Uint32Array(total);
    this.kids = new Array(total);
    this.expanded = new Uint8Array(total);
    this.roots = [];
    this.build();
    this.rows = null;
  }

  build() {
    const { store } = this;
    const count = store.count;
    const visited = new Uint8Array(count + 2);

    // Children of a node as store indices, dropping ids the store does not hold.
    const childIndices = (id) => {
      const out = [];
      for (const c of store.children(id)) {
        const i = store.index(c);
        if (i >= 0) out.push(i);
      }
      return out;
    };

    const attach = (root, rootId) => {
      const stack = [[root, rootId]];
      while (stack.length) {
        const [node, id] = stack.pop();
        const list = [];
        for (const c of childIndices(id)) {
          if (visited[c] || c === node) continue;
          visited[c] = 1;
          this.parent[c] = node;
          this.depth[c] = this.depth[node] + 1;
          list.push(c);
        }
        if (list.length) {
          this.kids[node] = list;
          // Pushed in reverse so the first child's subtree is laid out first; order of the
          // lists does not depend on it, only the traversal.
          for (let k = list.length - 1; k >= 0; k--) stack.push([list[k], store.ids[list[k]]]);
        }
      }
    };

    const isChild = new Uint8Array(count);
    for (const [parent, list] of store.edges) {
      for (const c of list) {
        const i = c === parent ? -1 : store.index(c);
        if (i >= 0) isChild[i] = 1;
      }
    }

    if (store.projectId !== 0) {
      const p = store.index(store.projectId);
      if (p >= 0) {
        // A project that is also a record (not a product in a valid file) stays one node.
        visited[p] = 1;
        this.roots.push(p);
        attach(p, store.projectId);
      } else {
        visited[this.projectNode] = 1;
        this.roots.push(this.projectNode);
        attach(this.projectNode, store.projectId);
      }
    }
    // Structures that no project aggregates (files without a project, or a second tree).
    for (let i = 0; i < count; i++) {
      if (visited[i] || isChild[i]) continue;
      const id = store.ids[i];
      if (!store.children(id).some((c) => c !== id && store.has(c))) continue;
      visited[i] = 1;
      this.roots.push(i);
      attach(i, store.ids[i]);
    }
    // Everything left: products no relation places, type products, and members of cycles.
    const unplaced = [];
    for (let i = 0; i < count; i++) {
      if (visited[i]) continue;
      visited[i] = 1;
      this.parent[i] = this.unplacedNode;
      this.depth[i] = 1;
      unplaced.push(i);
      attach(i, store.ids[i]);
    }
    if (unplaced.length) {
      this.kids[this.unplacedNode] = unplaced;
      this.roots.push(this.unplacedNode);
    }

    // Open at start: the project, sites and buildings, and storeys that are not crowded.
    for (const r of this.roots) if (r !== this.unplacedNode) this.expanded[r] = 1;
    for (let i = 0; i < count; i++) {
      if (!this.kids[i]) continue;
      const type = store.typeOf(i);
      if (OPEN_AT_START.has(type)) this.expanded[i] = 1;
      else if (STOREY_LIKE.has(type) && this.kids[i].length <= OPEN_STOREY_CHILDREN) this.expanded[i] = 1;
    }
  }

  children(node) { return this.kids[node] || EMPTY; }

  kind(node) {
    if (node === this.projectNode) return KIND_PROJECT;
    if (node === this.unplacedNode) return KIND_UNPLACED;
    return KIND_ENTITY;
  }

  // Express id of a node; 0 for the unplaced group, the header's id for the project node.
  idOf(node) {
    if (node === this.projectNode) return this.store.projectId;
    if (node === this.unplacedNode) return 0;
    return this.store.ids[node];
  }

  // The node of an express id, or -1.
  nodeOf(id) {
    const i = this.store.index(id);
    if (i >= 0) return i;
    return id !== 0 && id === this.store.projectId ? this.projectNode : -1;
  }

  typeOf(node) {
    if (node === this.projectNode) return 'IfcProject';
    if (node === this.unplacedNode) return '';
    return this.store.typeOf(node);
  }

  // What a row shows: { name, type }. The texts come from the file and are placed as text only.
  label(node) {
    if (node === this.projectNode) return { name: `Project #${this.store.projectId}`, type: 'IfcProject' };
    if (node === this.unplacedNode) return { name: UNPLACED_LABEL, type: '' };
    const name = this.store.text(node, 'name');
    return { name: name || `#${this.store.ids[node]}`, type: this.store.typeOf(node) };
  }

  isStoreyLike(node) { return STOREY_LIKE.has(this.typeOf(node)); }

  // The express ids of a node and of everything below it (the group node itself has none).
  subtreeIds(node) {
    const out = [];
    const stack = [node];
    while (stack.length) {
      const n = stack.pop();
      if (n < this.store.count) out.push(this.store.ids[n]);
      const k = this.kids[n];
      if (k) for (let j = k.length - 1; j >= 0; j--) stack.push(k[j]);
    }
    return out;
  }

  // Opens every ancestor of a node so that it is listed; true when something changed.
  reveal(node) {
    let changed = false;
    for (let p = this.parent[node]; p >= 0; p = this.parent[p]) {
      if (!this.expanded[p]) { this.expanded[p] = 1; changed = true; }
    }
    if (changed) this.rows = null;
    return changed;
  }

  setExpanded(node, open) {
    const v = open ? 1 : 0;
    if (this.expanded[node] === v || !this.kids[node]) return false;
    this.expanded[node] = v;
    this.rows = null;
    return true;
  }

  expandAll() {
    for (let n = 0; n < this.kids.length; n++) if (this.kids[n]) this.expanded[n] = 1;
    this.rows = null;
  }

  // The listed nodes in order: every root, and below each expanded node its children.
  visibleRows() {
    if (this.rows) return this.rows;
    const out = [];
    const stack = [];
    for (let r = this.roots.length - 1; r >= 0; r--) stack.push(this.roots[r]);
    while (stack.length) {
      const n = stack.pop();
      out.push(n);
      const k = this.kids[n];
      if (k && this.expanded[n]) for (let j = k.length - 1; j >= 0; j--) stack.push(k[j]);
    }
    this.rows = Uint32Array.from(out);
    return this.rows;
  }

  // Depth of a node as listed (roots at 0).
  level(node) {
    if (node === this.unplacedNode || node === this.projectNode) return 0;
    return this.depth[node];
  }
}
