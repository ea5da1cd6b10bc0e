// What the user hides and isolates, and what the exports send for it. Isolating shows exactly
// the given elements (what was hidden before shows again if it is among them); hiding within an
// isolation hides those elements too; show all forgets both.
export class Visibility {
  constructor() {
    this.hidden = new Set();
    this.isolated = null; // Set, or null when not isolating
  }

  get everything() { return this.hidden.size === 0 && this.isolated === null; }

  isShown(id) { return !this.hidden.has(id) && (this.isolated === null || this.isolated.has(id)); }

  hide(ids) { for (const id of ids) this.hidden.add(id); }

  isolate(ids) {
    this.isolated = new Set(ids);
    this.hidden = new Set();
  }

  showAll() {
    this.hidden = new Set();
    this.isolated = null;
  }

  // The GLB export's arguments: the only ids to keep (empty: all) and the ids to leave out.
  exportSets() {
    const sorted = (set) => [...set].sort((a, b) => a - b);
    return { isolated: this.isolated ? sorted(this.isolated) : [], hidden: sorted(this.hidden) };
  }
}
