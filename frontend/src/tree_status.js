// What the spatial tree panel says while it shows no tree. An open that failed leaves nothing
// open unless some of the model was drawn, so no "Loading…" stays beside the error.

export const NO_MODEL_OPEN = 'No model open.';
export const TREE_LOADING = 'Loading…';
export const TREE_NEEDS_PATH = 'The spatial tree needs a file opened by its path (drop it from a file manager).';

// While a model opens, by its path or by its bytes.
export function treeMessageWhileOpening(byPath) {
  return byPath ? TREE_LOADING : TREE_NEEDS_PATH;
}

// After the open failed with `shards` shards drawn: the panel's text, or null when the tree of
// what was drawn is to be read.
export function treeMessageAfterFailure(byPath, shards) {
  if (!(shards > 0)) return NO_MODEL_OPEN;
  return byPath ? null : TREE_NEEDS_PATH;
}
