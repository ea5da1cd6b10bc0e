import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { propertySections, formatNumber } from '../src/properties.js';
import { glbExportArgs, ifcExportArgs, exportMessage, formatBytes } from '../src/exports.js';

describe('property panel rows', () => {
  test('property sets first, then quantity sets with their kind', () => {
    const reply = {
      propertySets: [{ name: 'Pset_WallCommon', properties: [{ name: 'IsExternal', type: 3, value: 'true' }, { name: 'Ref', type: 5, value: '<b>x</b>' }] }],
      quantitySets: [{ name: 'Qto_WallBaseQuantities', quantities: [{ name: 'Length', type: 0, value: 12 }, { name: 'NetVolume', type: 2, value: 1.23456789 }, { name: 'Odd', type: 9, value: null }] }],
    };
    assert.deepEqual(propertySections(reply), [
      { title: 'Pset_WallCommon', kind: 'properties', rows: [['IsExternal', 'true'], ['Ref', '<b>x</b>']] },
      { title: 'Qto_WallBaseQuantities', kind: 'quantities', rows: [['Length', '12 (Length)'], ['NetVolume', '1.23457 (Volume)'], ['Odd', 'n/a']] },
    ]);
  });

  test('an element without sets, or a malformed reply, gives no section', () => {
    for (const reply of [{ propertySets: [], quantitySets: [] }, null, 'x', { propertySets: 3 }]) {
      assert.deepEqual(propertySections(reply), []);
    }
  });

  test('numbers', () => {
    assert.deepEqual([0, 12, -3.5, 1e-9, 123456789.123, NaN, null].map(formatNumber),
      ['0', '12', '-3.5', '1.00000e-9', '123456789.12', 'n/a', 'n/a']);
  });
});

describe('export commands', () => {
  test('GLB export of the whole model', () => {
    assert.deepEqual(glbExportArgs('/m/house.ifc'),
      { path: '/m/house.ifc', filename: 'house.glb', isolated: [], hidden: [], lit: true, emissive: false });
  });

  test('GLB export of what is shown sends the isolated and hidden ids', () => {
    const args = glbExportArgs('/m/house.ifc', { isolated: [51], hidden: [59, 69] });
    assert.deepEqual(args, { path: '/m/house.ifc', filename: 'house.glb', isolated: [51], hidden: [59, 69], lit: true, emissive: false });
    assert.deepEqual(Object.keys(args), ['path', 'filename', 'isolated', 'hidden', 'lit', 'emissive']);
  });

  test('IFC export keeps the schema unless one is chosen', () => {
    const args = ifcExportArgs('C:/m/house.ifc', '');
    assert.deepEqual(Object.keys(args), ['path', 'filename', 'included', 'schema', 'description', 'author', 'organization', 'application']);
    assert.equal(args.schema, null);
    assert.equal(args.filename, 'house_export.ifc');
    assert.equal(ifcExportArgs('x.ifc', 'IFC2X3').schema, 'IFC2X3');
  });

  test('messages carry the saved path and counts', () => {
    assert.equal(exportMessage('glb', { path: '/d/house.glb', bytes: 2048, meshes: 3, triangles: 40, ms: 12 }),
      'Saved /d/house.glb (2.0 KiB, 3 meshes, 40 triangles, 12 ms)');
    assert.equal(exportMessage('ifc', { path: '/d/h.ifc', bytes: 10, total: 9, written: 5, ms: 1 }),
      'Saved /d/h.ifc (10 bytes, 5 of 9 records, 1 ms)');
    assert.equal(formatBytes(3 * 1024 * 1024 * 1024), '3.0 GiB');
  });
});

describe('hide and isolate', () => {
  test('the export sends what is shown', async () => {
    const { Visibility } = await import('../src/visibility.js');
    const v = new Visibility();
    assert.equal(v.everything, true);
    assert.deepEqual(v.exportSets(), { isolated: [], hidden: [] });
    v.hide([76, 51]);
    assert.deepEqual(v.exportSets(), { isolated: [], hidden: [51, 76] });
    assert.deepEqual([51, 59].map((id) => v.isShown(id)), [false, true]);
    // Isolating shows exactly those: a hidden one among them comes back.
    v.isolate([59, 51, 36]);
    assert.deepEqual(v.exportSets(), { isolated: [36, 51, 59], hidden: [] });
    assert.deepEqual([51, 59, 76].map((id) => v.isShown(id)), [true, true, false]);
    v.hide([59]);
    assert.deepEqual(v.exportSets(), { isolated: [36, 51, 59], hidden: [59] });
    assert.equal(v.isShown(59), false);
    v.showAll();
    assert.equal(v.everything, true);
    assert.deepEqual(v.exportSets(), { isolated: [], hidden: [] });
  });
});
