// Counts the pixels of a screenshot inside a box that differ from the view's background colour,
// read at the canvas's top left corner (outside the model's box).
//   node box_pixels.mjs SHOT.png BOX CANVAS      (BOX and CANVAS as x0,y0,x1,y1)
// Prints one JSON line: the share of drawn pixels inside the box, and the share of background
// pixels on the canvas outside it (so that a blank or garbled image does not pass).
import { readPng, backgroundOf, drawnAt, rect } from './png.mjs';

const [shot, boxText, canvasText] = process.argv.slice(2);
const img = readPng(shot);
const [x0, y0, x1, y1] = rect(boxText);
const canvas = rect(canvasText);
const [cx0, cy0, cx1, cy1] = canvas;
const bg = backgroundOf(img, canvas);
let boxPixels = 0, drawn = 0, outside = 0, outsideBackground = 0;
for (let y = Math.max(0, cy0); y < Math.min(img.height, cy1); y++) {
  for (let x = Math.max(0, cx0); x < Math.min(img.width, cx1); x++) {
    const d = drawnAt(img, bg, x, y);
    if (x >= x0 && x < x1 && y >= y0 && y < y1) {
      boxPixels++;
      if (d) drawn++;
    } else {
      outside++;
      if (!d) outsideBackground++;
    }
  }
}
console.log(JSON.stringify({
  width: img.width, height: img.height, background: bg, boxPixels, drawn,
  drawnInBox: boxPixels ? drawn / boxPixels : 0,
  backgroundOutside: outside ? outsideBackground / outside : 1,
}));
