import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { decodeStore, StoreFormatError, FLAG_GEOMETRY, FLAG_PROPERTY_SETS, FLAG_QUANTITY_SETS } from '../src/store.js';
import { SpatialTree, UNPLACED_LABEL } from '../src/tree.js';
import { packStore } from './helpers/store.js';

// Written by the program's own entity store command from shell/tests/data/store_tree.ifc (a
// native test keeps it current).
const fixture = new Uint8Array(readFileSync(new URL('./data/store_tree.brst', import.meta.url)));

describe('entity store reader on a blob of the native side', () => {
  const store = decodeStore(fixture);

  test('header, records in file order, type products last', () => {
    assert.equal(store.projectId, 1);
    assert.deepEqual([...store.ids], [10, 11, 12, 13, 20, 21, 30, 31, 32, 40, 50, 60, 70, 71, 104]);
    assert.deepEqual([...store.ids].map((id) => store.entity(id).type), [
      'IfcSite', 'IfcBuilding', 'IfcBuildingStorey', 'IfcBuildingStorey', 'IfcWall', 'IfcSlab',
      'IfcElementAssembly', 'IfcBeam', 'IfcBeam', 'IfcBeam', 'IfcSpace', 'IfcFurniture',
      'IfcElementAssembly', 'IfcElementAssembly', 'IfcWallType']);
  });

  test('texts are decoded, escapes and markup arrive as plain text', () => {
    assert.equal(store.entity(11).name, 'Haus Müller');
    assert.equal(store.entity(13).name, '<b>OG</b>');
    assert.deepEqual(store.entity(20), {
      expressId: 20, type: 'IfcWall', flags: FLAG_GEOMETRY | FLAG_PROPERTY_SETS, globalId: '0Tree000000000000Wall01',
      name: 'Wall A', description: 'outer', objectType: '', hasGeometry: true,
    });
    assert.equal(store.entity(40).objectType, 'joist');
    assert.equal(store.entity(104).objectType, '');
    assert.equal(store.entity(999), null);
  });

  test('flags: geometry, property and quantity sets', () => {
    const flags = (id) => store.entity(id).flags;
    assert.equal(flags(31), FLAG_GEOMETRY | FLAG_QUANTITY_SETS);
    assert.equal(flags(30), 0);
    assert.equal(flags(12), 0);
    assert.equal(flags(104), FLAG_GEOMETRY);
  });

  test('edge lists keep the relations\' order and repeated children', () => {
    assert.deepEqual(store.children(1), [10]);
    assert.deepEqual(store.children(12), [20, 21, 20, 50]);
    assert.deepEqual(store.children(13), [30, 40]);
    assert.deepEqual(store.children(71), [70]);
    assert.deepEqual(store.children(20), []);
  });

  test('the spatial tree: project, site, building, storeys, elements and parts; the rest apart', () => {
    const tree = new SpatialTree(store);
    tree.expandAll();
    const rows = [...tree.visibleRows()].map((n) => `${'  '.repeat(tree.level(n))}${tree.label(n).name} ${tree.typeOf(n)}`.trimEnd());
    assert.deepEqual(rows, [
      'Project #1 IfcProject',
      '  Site IfcSite',
      '    Haus Müller IfcBuilding',
      '      EG IfcBuildingStorey',
      '        Wall A IfcWall',
      '        Floor IfcSlab',
      '        Kitchen IfcSpace',
      '      <b>OG</b> IfcBuildingStorey',
      '        Frame IfcElementAssembly',
      '          Beam 1 IfcBeam',
      '          Beam 2 IfcBeam',
      '        Old beam IfcBeam',
      UNPLACED_LABEL,
      '  Loose chair IfcFurniture',
      '  Loop A IfcElementAssembly',
      '    Loop B IfcElementAssembly',
      '  Loose wall type IfcWallType',
    ]);
  });
});

describe('spatial tree', () => {
  const tree = new SpatialTree(decodeStore(fixture));

  test('opens the structure down to uncrowded storeys at start, the unplaced group closed', () => {
    const names = [...tree.visibleRows()].map((n) => tree.label(n).name);
    assert.deepEqual(names, ['Project #1', 'Site', 'Haus Müller', 'EG', 'Wall A', 'Floor', 'Kitchen',
      '<b>OG</b>', 'Frame', 'Old beam', UNPLACED_LABEL]);
  });

  test('a storey stands for everything in it; revealing a part opens its ancestors', () => {
    assert.deepEqual(tree.subtreeIds(tree.nodeOf(13)), [13, 30, 31, 32, 40]);
    assert.deepEqual(tree.subtreeIds(tree.nodeOf(20)), [20]);
    assert.equal(tree.reveal(tree.nodeOf(32)), true);
    assert.ok([...tree.visibleRows()].includes(tree.nodeOf(32)));
    assert.equal(tree.reveal(tree.nodeOf(32)), false);
    assert.equal(tree.nodeOf(1), tree.projectNode);
    assert.equal(tree.nodeOf(5), -1);
  });

  test('a store without project, relations to unknown ids and self loops', () => {
    const store = decodeStore(packStore({
      projectId: 0,
      entities: [
        { id: 5, type: 'IfcSite', name: 'Site' }, { id: 6, type: 'IfcWall', name: '' }, { id: 7, type: 'IfcWall', name: 'W' },
      ],
      edges: [[5, [6, 99, 5]], [7, [7]]],
    }));
    const tree = new SpatialTree(store);
    tree.expandAll();
    const rows = [...tree.visibleRows()].map((n) => `${tree.level(n)}:${tree.label(n).name}`);
    assert.deepEqual(rows, ['0:Site', '1:#6', `0:${UNPLACED_LABEL}`, '1:W']);
  });

  test('a deep chain builds without recursion', () => {
    const n = 20000;
    const entities = Array.from({ length: n }, (_, i) => ({ id: i + 2, type: 'IfcElementAssembly' }));
    const edges = [[1, [2]], ...entities.slice(0, -1).map((e) => [e.id, [e.id + 1]])];
    const tree = new SpatialTree(decodeStore(packStore({ projectId: 1, entities, edges })));
    assert.equal(tree.level(tree.nodeOf(n + 1)), n);
    assert.equal(tree.subtreeIds(tree.projectNode).length, n);
  });
});

describe('entity store reader on malformed blobs', () => {
  test('every truncation is a format error', () => {
    for (let len = 0; len < fixture.length; len++) {
      assert.throws(() => decodeStore(fixture.subarray(0, len)), StoreFormatError, `length ${len}`);
    }
  });

  test('wrong magic, version, counts past the bytes, bytes after the end', () => {
    const bad = (patch) => { const b = fixture.slice(); patch(new DataView(b.buffer)); return b; };
    const cases = [
      [bad((v) => v.setUint32(0, 0x49464342, true)), /not an entity store/],
      [bad((v) => v.setUint32(4, 3, true)), /version 3/],
      [bad((v) => v.setUint32(8, 0xffffffff, true)), /claims 4294967295 records/],
      [new Uint8Array([...fixture, 0]), /after its last edge list/],
      [packStore({ entities: [{ id: 1, name: 'x' }] }).slice(0, -4), /truncated in edge list count/],
    ];
    for (const [blob, message] of cases) assert.throws(() => decodeStore(blob), message);
    const huge = packStore({ edges: [] });
    new DataView(huge.buffer).setUint32(16, 0x7fffffff, true);
    assert.throws(() => decodeStore(huge), /claims 2147483647 edge lists/);
    assert.throws(() => decodeStore('BRST'), StoreFormatError);
  });

  test('invalid UTF-8 in a text becomes the replacement character', () => {
    const store = decodeStore(packStore({ entities: [{ id: 3, name: Uint8Array.of(0x57, 0xff, 0x61) }] }));
    assert.equal(store.entity(3).name, 'W\ufffda');
  });

  test('the empty store of an empty file', () => {
    const store = decodeStore(packStore({}));
    assert.equal(store.count, 0);
    const tree = new SpatialTree(store);
    assert.deepEqual([...tree.visibleRows()], []);
  });
});
