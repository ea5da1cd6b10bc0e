// How soon the view may draw again. A draw costs more with every shard of a model that streams
// in (and a lot more with software rendering), so while a model streams the view draws at a
// bounded rate and leaves the rest of the time to taking in shards; a camera move of the user's
// is drawn sooner, but still leaves as much time free as the last draw took.

// While streaming: at least this long between the end of one draw and the start of the next...
export const STREAM_DRAW_GAP_MS = 250;
// ...and drawing takes at most this share of the time.
export const STREAM_DRAW_SHARE = 0.25;

// now, lastDrawEnd, lastDrawMs: milliseconds on one clock (lastDrawEnd null before the first
// draw); streaming: a model is streaming in; interactive: the user moves the camera.
// -> milliseconds to wait before drawing (0: on the next frame).
export function drawDelay({ now, lastDrawEnd, lastDrawMs, streaming, interactive }) {
  if (!streaming || lastDrawEnd === null || lastDrawEnd === undefined) return 0;
  const cost = Number.isFinite(lastDrawMs) && lastDrawMs > 0 ? lastDrawMs : 0;
  const rest = interactive ? cost : Math.max(STREAM_DRAW_GAP_MS, (cost * (1 - STREAM_DRAW_SHARE)) / STREAM_DRAW_SHARE);
  return Math.max(0, lastDrawEnd + rest - now);
}
