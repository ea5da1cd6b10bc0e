// The spatial tree panel: a virtual list that creates only the rows in view (plus a few), so a
// tree of a very large model scrolls as fast as a small one. Every text from the file is set as
// text content, never parsed as markup.

import { onNextFrame } from './frames.js';

export const ROW_HEIGHT = 22;
const OVERSCAN = 8;

export class TreeView {
  // hooks: onSelect(node), onHide(node), onIsolate(node), isShown(expressId) -> bool
  constructor(container, hooks) {
    this.container = container;
    this.hooks = hooks;
    this.tree = null;
    this.selectedNode = -1;
    this.scroller = document.createElement('div');
    this.scroller.className = 'tree-scroll';
    this.scroller.tabIndex = 0;
    this.scroller.setAttribute('role', 'tree');
    this.spacer = document.createElement('div');
    this.spacer.className = 'tree-spacer';
    this.scroller.appendChild(this.spacer);
    this.message = document.createElement('p');
    this.message.className = 'empty';
    container.replaceChildren(this.message, this.scroller);
    this.pool = [];
    this.framePending = false;
    this.scroller.addEventListener('scroll', () => this.schedule());
    new ResizeObserver(() => this.schedule()).observe(this.scroller);
    this.scroller.addEventListener('click', (e) => this.onClick(e));
    this.scroller.addEventListener('keydown', (e) => this.onKey(e));
    this.setMessage('No model open.');
  }

  setMessage(text) {
    this.message.textContent = text;
    this.message.hidden = !text;
  }

  setTree(tree) {
    this.tree = tree;
    this.selectedNode = -1;
    this.scroller.scrollTop = 0;
    this.setMessage(tree ? '' : 'No model open.');
    this.render();
  }

  clear(message) {
    this.tree = null;
    this.selectedNode = -1;
    this.setMessage(message || 'No model open.');
    this.render();
  }

  schedule() {
    if (this.framePending) return;
    this.framePending = true;
    onNextFrame(() => {
      this.framePending = false;
      this.render();
    });
  }

  rowElement(k) {
    let row = this.pool[k];
    if (row) return row;
    row = document.createElement('div');
    row.className = 'tree-row';
    row.setAttribute('role', 'treeitem');
    const toggle = document.createElement('span');
    toggle.className = 'tree-toggle';
    const name = document.createElement('span');
    name.className = 'tree-name';
    const type = document.createElement('span');
    type.className = 'tree-type';
    const hide = document.createElement('button');
    hide.type = 'button';
    hide.className = 'tree-hide';
    hide.textContent = 'Hide';
    hide.title = 'Hide this and everything in it';
    const isolate = document.createElement('button');
    isolate.type = 'button';
    isolate.className = 'tree-isolate';
    isolate.textContent = 'Isolate';
    isolate.title = 'Show only this and everything in it';
    row.append(toggle, name, type, hide, isolate);
    this.spacer.appendChild(row);
    this.pool[k] = row;
    return row;
  }

  render() {
    const tree = this.tree;
    const rows = tree ? tree.visibleRows() : new Uint32Array(0);
    this.spacer.style.height = `${rows.length * ROW_HEIGHT}px`;
    const height = this.scroller.clientHeight || 400;
    const first = Math.max(0, Math.floor(this.scroller.scrollTop / ROW_HEIGHT) - OVERSCAN);
    const last = Math.min(rows.length, Math.ceil((this.scroller.scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
    let k = 0;
    for (let r = first; r < last; r++, k++) {
      const node = rows[r];
      const row = this.rowElement(k);
      row.hidden = false;
      row.style.transform = `translateY(${r * ROW_HEIGHT}px)`;
      row.dataset.node = String(node);
      row.dataset.row = String(r);
      const id = tree.idOf(node);
      row.dataset.expressId = String(id);
      const [toggle, name, type, hide, isolate] = row.children;
      const kids = tree.children(node).length;
      toggle.textContent = kids ? (tree.expanded[node] ? '▾' : '▸') : '';
      row.setAttribute('aria-expanded', kids ? String(!!tree.expanded[node]) : 'false');
      row.style.paddingLeft = `${4 + 14 * tree.level(node)}px`;
      const label = tree.label(node);
      name.textContent = label.name;
      type.textContent = label.type;
      row.title = label.type ? `${label.name} · ${label.type} #${id}` : label.name;
      const selected = node === this.selectedNode;
      row.classList.toggle('selected', selected);
      row.setAttribute('aria-selected', String(selected));
      row.classList.toggle('dimmed', id !== 0 && !this.hooks.isShown(id));
      const canAct = tree.kind(node) !== 2 || kids > 0;
      hide.hidden = !canAct;
      isolate.hidden = !canAct;
    }
    for (; k < this.pool.length; k++) this.pool[k].hidden = true;
  }

  rowOf(target) {
    const row = target.closest('.tree-row');
    return row && this.spacer.contains(row) ? row : null;
  }

  onClick(e) {
    const row = this.rowOf(e.target);
    if (!row || !this.tree) return;
    const node = Number(row.dataset.node);
    if (e.target.classList.contains('tree-toggle')) {
      this.toggle(node);
    } else if (e.target.classList.contains('tree-hide')) {
      this.hooks.onHide(node);
    } else if (e.target.classList.contains('tree-isolate')) {
      this.hooks.onIsolate(node);
    } else {
      this.hooks.onSelect(node);
    }
  }

  onKey(e) {
    if (!this.tree || this.selectedNode < 0) return;
    const rows = this.tree.visibleRows();
    const at = rows.indexOf(this.selectedNode);
    if (e.key === 'ArrowDown' && at + 1 < rows.length) this.hooks.onSelect(rows[at + 1]);
    else if (e.key === 'ArrowUp' && at > 0) this.hooks.onSelect(rows[at - 1]);
    else if (e.key === 'ArrowRight') this.toggle(this.selectedNode, true);
    else if (e.key === 'ArrowLeft') this.toggle(this.selectedNode, false);
    else return;
    e.preventDefault();
  }

  toggle(node, open) {
    const want = open === undefined ? !this.tree.expanded[node] : open;
    if (this.tree.setExpanded(node, want)) this.render();
  }

  // Marks a node as selected, opening its ancestors and scrolling it into view (-1: none).
  select(node, { scroll = true } = {}) {
    this.selectedNode = node;
    if (!this.tree) return;
    if (node >= 0) {
      this.tree.reveal(node);
      if (scroll) this.scrollToNode(node);
    }
    this.render();
  }

  scrollToNode(node) {
    const rows = this.tree.visibleRows();
    const r = rows.indexOf(node);
    if (r < 0) return;
    const top = r * ROW_HEIGHT;
    const height = this.scroller.clientHeight || 400;
    if (top < this.scroller.scrollTop || top + ROW_HEIGHT > this.scroller.scrollTop + height) {
      this.scroller.scrollTop = Math.max(0, top - height / 2);
    }
  }

  // The row element currently showing a node, or null when it is scrolled away.
  rowOfNode(node) {
    for (const row of this.pool) if (!row.hidden && Number(row.dataset.node) === node) return row;
    return null;
  }
}
