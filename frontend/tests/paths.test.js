import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { baseName, stemName, exportFileName, pathFromFileUri, pathsFromUriList, isIfcName } from '../src/paths.js';

describe('path names', () => {
  const cases = [
    ['/home/u/models/house.ifc', 'house.ifc', 'house'],
    ['C:/models/a.b.IFC', 'a.b.IFC', 'a.b'],
    ['C:\\models\\x.ifc', 'x.ifc', 'x'],
    ['dir/', 'dir', 'dir'],
    ['.hidden', '.hidden', '.hidden'],
    ['', '', ''],
  ];
  for (const [path, base, stem] of cases) {
    test(`${JSON.stringify(path)} -> ${base}, ${stem}`, () => {
      assert.equal(baseName(path), base);
      assert.equal(stemName(path), stem);
    });
  }

  test('export names never equal the source file name', () => {
    assert.equal(exportFileName('/home/u/Downloads/house.ifc', 'glb'), 'house.glb');
    assert.equal(exportFileName('/home/u/Downloads/house.ifc', 'ifc'), 'house_export.ifc');
    assert.equal(exportFileName('', 'glb'), 'model.glb');
  });

  test('recognises IFC names in any case', () => {
    assert.deepEqual(['a.ifc', 'B.IFC', 'c.ifcxml', 'd.txt'].map(isIfcName), [true, true, false, false]);
  });
});

describe('dropped file URIs', () => {
  const cases = [
    ['file:///home/u/a%20b.ifc', '/home/u/a b.ifc'],
    ['file://localhost/tmp/x.ifc', '/tmp/x.ifc'],
    ['file:///C:/models/%C3%A9.ifc', 'C:/models/é.ifc'],
    ['file://otherhost/share/x.ifc', null],
    ['https://example.com/x.ifc', null],
    ['file:///bad%ZZ%', null],
    ['file:///a%00b.ifc', null],
  ];
  for (const [uri, path] of cases) {
    test(`${uri} -> ${path}`, () => assert.equal(pathFromFileUri(uri), path));
  }

  test('a uri-list skips comments and foreign URIs', () => {
    assert.deepEqual(pathsFromUriList('# comment\r\nfile:///a.ifc\r\nhttp://x/y\r\nfile:///b.ifc\r\n'), ['/a.ifc', '/b.ifc']);
  });
});
