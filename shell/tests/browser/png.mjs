// Reads 8-bit, non-interlaced RGB or RGBA PNG files (what the program's snapshot writes) and
// compares pixels with a background colour.
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

export function decodePng(bytes) {
  const signature = [137, 80, 78, 71, 13, 10, 26, 10];
  signature.forEach((b, i) => { if (bytes[i] !== b) throw new Error('not a PNG file'); });
  let width = 0, height = 0, colorType = 0;
  const data = [];
  for (let at = 8; at + 8 <= bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      colorType = body[9];
      if (body[8] !== 8 || (colorType !== 2 && colorType !== 6) || body[12] !== 0) {
        throw new Error(`unsupported PNG: depth ${body[8]}, colour type ${colorType}, interlace ${body[12]}`);
      }
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const channels = colorType === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  if (raw.length < height * (stride + 1)) throw new Error('truncated image data');
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[x - channels] : 0;
      const b = prev[x];
      const c = x >= channels ? prev[x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else if (filter !== 0) throw new Error(`bad filter ${filter}`);
      out[x] = v & 255;
    }
  }
  return { width, height, channels, pixels };
}

export function readPng(path) {
  return decodePng(readFileSync(path));
}

// The colour at the canvas's top left corner (outside the model) is the view's background.
export function backgroundOf(img, canvas) {
  const [cx0, cy0] = canvas;
  const at = ((cy0 + 2) * img.width + cx0 + 2) * img.channels;
  return [0, 1, 2].map((i) => img.pixels[at + i]);
}

// Whether the pixel at (x, y) differs clearly from the background.
export function drawnAt(img, bg, x, y) {
  const at = (y * img.width + x) * img.channels;
  return Math.abs(img.pixels[at] - bg[0]) + Math.abs(img.pixels[at + 1] - bg[1]) + Math.abs(img.pixels[at + 2] - bg[2]) > 24;
}

export const rect = (text) => text.split(',').map(Number);
