// Compares the model's pixels above and below a picture row in two screenshots of the same view,
// before and after a horizontal section at that row's height.
//   node section_pixels.mjs BEFORE.png BOX CANVAS ROW AFTER.png BOX CANVAS ROW
// (BOX, CANVAS as x0,y0,x1,y1, each picture with its own.) Prints one JSON line with the drawn
// pixels inside BOX above ROW and below it, in each picture.
// A band of a few rows around ROW is left out: the cut edge lies there.
import { readPng, backgroundOf, drawnAt, rect } from './png.mjs';

const args = process.argv.slice(2);
const BAND = 4;

function count([path, boxText, canvasText, rowText]) {
  const box = rect(boxText);
  const canvas = rect(canvasText);
  const row = Number(rowText);
  const img = readPng(path);
  const bg = backgroundOf(img, canvas);
  let above = 0, below = 0;
  const x0 = Math.max(box[0], canvas[0]), x1 = Math.min(box[2], canvas[2], img.width);
  const y0 = Math.max(box[1], canvas[1]), y1 = Math.min(box[3], canvas[3], img.height);
  for (let y = y0; y < y1; y++) {
    if (Math.abs(y - row) <= BAND) continue;
    for (let x = x0; x < x1; x++) {
      if (!drawnAt(img, bg, x, y)) continue;
      if (y < row) above++; else below++;
    }
  }
  return { row, background: bg, above, below };
}

const before = count(args.slice(0, 4));
const after = count(args.slice(4, 8));
console.log(JSON.stringify({ before, after }));
