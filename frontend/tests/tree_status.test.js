import { test } from 'node:test';
import assert from 'node:assert/strict';
import { treeMessageWhileOpening, treeMessageAfterFailure, NO_MODEL_OPEN, TREE_LOADING, TREE_NEEDS_PATH } from '../src/tree_status.js';

test('the tree panel while a model opens and after the open failed', () => {
  assert.equal(treeMessageWhileOpening(true), TREE_LOADING);
  assert.equal(treeMessageWhileOpening(false), TREE_NEEDS_PATH);
  const cases = [
    // by path, shards drawn, what the panel says (null: the tree of what was drawn is read)
    [true, 0, NO_MODEL_OPEN],
    [false, 0, NO_MODEL_OPEN],
    [true, undefined, NO_MODEL_OPEN],
    [true, 3, null],
    [false, 3, TREE_NEEDS_PATH],
  ];
  for (const [byPath, shards, want] of cases) {
    const got = treeMessageAfterFailure(byPath, shards);
    assert.equal(got, want, `byPath=${byPath} shards=${shards}`);
    assert.notEqual(got, TREE_LOADING, 'a failed open never keeps saying it is loading');
  }
});
