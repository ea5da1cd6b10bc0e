import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { formatDistance, lengthUnit, snapCandidate } from '../src/measure.js';
import { sectionPlane, keeps } from '../src/section.js';

describe('measured distances', () => {
  test('in the file unit and in metres', () => {
    const cases = [
      [10.440306, 0.001, '10440.3 mm · 10.440 m'],
      [3, 1, '3.000 m'],
      [3, null, '3.000 m'],
      [3, 0.3048, '9.8425 ft · 3.000 m'],
      [0.25, 0.01, '25.00 cm · 0.250 m'],
      [2, 0.5, '4.0000 units · 2.000 m'],
    ];
    for (const [metres, scale, text] of cases) assert.equal(formatDistance(metres, scale).text, text);
    assert.deepEqual(lengthUnit(-1), { scale: 1, name: 'm' });
  });

  test('snapping takes the nearest corner within the radius', () => {
    const corners = [{ x: 0, y: 0, k: 'a' }, { x: 10, y: 0, k: 'b' }, { x: 100, y: 100, k: 'c' }];
    assert.equal(snapCandidate(corners, 7, 1, 12).k, 'b');
    assert.equal(snapCandidate(corners, 50, 50, 12), null);
  });
});

describe('section plane', () => {
  // Page frame: file x = page x, file y = -page z, file z = page y.
  const box = { min: [0, -0.2, -8], max: [10, 3, 0] };
  test('keeps the lower side of a file axis, or the upper one flipped', () => {
    const cases = [
      ['z', 0.5, false, 1.4, [[5, 1, -1], true], [[5, 2, -1], false]],
      ['z', 0.5, true, 1.4, [[5, 1, -1], false], [[5, 2, -1], true]],
      ['x', 0.25, false, 2.5, [[2, 1, -1], true], [[3, 1, -1], false]],
      // file y runs 0..8 over page z -8..0: y <= 2 is page z >= -2.
      ['y', 0.25, false, 2, [[5, 1, -1], true], [[5, 1, -3], false]],
    ];
    for (const [axis, t, flip, position, ...points] of cases) {
      const cut = sectionPlane(axis, box, t, flip);
      assert.ok(Math.abs(cut.position - position) < 1e-12, `${axis} ${cut.position}`);
      for (const [p, kept] of points) assert.equal(keeps(cut.plane, p), kept, `${axis} flip=${flip} ${p}`);
    }
  });

  test('no plane for an unknown axis or an empty box', () => {
    assert.equal(sectionPlane('w', box, 0.5), null);
    assert.equal(sectionPlane('x', { min: [1, 0, 0], max: [0, 0, 0] }, 0.5), null);
  });
});
