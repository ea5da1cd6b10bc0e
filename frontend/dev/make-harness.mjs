// Writes dev/out/index.html: the built page with the stand-in bridge loaded before the page's
// script. Run `npm run build` first; open the result in any browser.
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const page = await readFile(join(here, '../dist/index.html'), 'utf8');
const out = page
  .replace('href="app.css"', 'href="../../dist/app.css"')
  .replace('<script src="app.js"></script>', '<script src="../mock-bridge.js"></script>\n<script src="../../dist/app.js"></script>');
if (out === page) throw new Error('dist/index.html does not have the expected asset links');
await mkdir(join(here, 'out'), { recursive: true });
await writeFile(join(here, 'out/index.html'), out);
console.log(join(here, 'out/index.html'));
