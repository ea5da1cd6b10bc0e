import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { drawDelay, STREAM_DRAW_GAP_MS, STREAM_DRAW_SHARE } from '../src/draw_rate.js';

describe('drawDelay', () => {
  const rest = (cost) => (cost * (1 - STREAM_DRAW_SHARE)) / STREAM_DRAW_SHARE;
  const cases = [
    // [what, input, expected delay]
    ['not streaming: the next frame', { now: 1000, lastDrawEnd: 990, lastDrawMs: 400, streaming: false, interactive: false }, 0],
    ['nothing drawn yet: the next frame', { now: 5, lastDrawEnd: null, lastDrawMs: 0, streaming: true, interactive: false }, 0],
    ['cheap draws keep the minimum gap', { now: 1000, lastDrawEnd: 1000, lastDrawMs: 2, streaming: true, interactive: false }, STREAM_DRAW_GAP_MS],
    ['a dear draw waits its share', { now: 1000, lastDrawEnd: 1000, lastDrawMs: 800, streaming: true, interactive: false }, rest(800)],
    ['time already passed counts', { now: 1100, lastDrawEnd: 1000, lastDrawMs: 800, streaming: true, interactive: false }, rest(800) - 100],
    ['long since the last draw: at once', { now: 9000, lastDrawEnd: 1000, lastDrawMs: 800, streaming: true, interactive: false }, 0],
    ['a camera move waits as long as the draw took', { now: 1000, lastDrawEnd: 1000, lastDrawMs: 800, streaming: true, interactive: true }, 800],
    ['a camera move after a cheap draw: at once', { now: 1010, lastDrawEnd: 1000, lastDrawMs: 5, streaming: true, interactive: true }, 0],
    ['a bad draw time counts as free', { now: 1000, lastDrawEnd: 1000, lastDrawMs: NaN, streaming: true, interactive: false }, STREAM_DRAW_GAP_MS],
  ];
  for (const [what, input, expected] of cases) {
    test(what, () => assert.equal(drawDelay(input), expected));
  }

  test('while streaming, drawing takes at most its share of the time', () => {
    // Draws whose cost grows with the model, each as soon as it is allowed.
    let t = 0, drawing = 0;
    for (let k = 1; k <= 200; k++) {
      const cost = 5 * k;
      t += drawDelay({ now: t, lastDrawEnd: t, lastDrawMs: k === 1 ? 0 : cost - 5, streaming: true, interactive: false });
      t += cost;
      drawing += cost;
    }
    assert.ok(drawing / t <= STREAM_DRAW_SHARE + 0.01, `drawing took ${(100 * drawing / t).toFixed(1)} %`);
  });
});
