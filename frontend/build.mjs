// Builds the page into dist/ (or the folder named as the argument: the program's build bundles
// it there): index.html, one minified script and one style sheet. The shard worker is bundled
// first and carried inside the page's script as text (the page starts it from a blob), so the
// page stays one script.
import { build } from 'esbuild';
import { mkdir, copyFile, rm } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const named = process.argv[2];
const dist = named ? resolve(named) : join(here, 'dist');

// dist/ is emptied first; a named folder only has the page's files overwritten.
if (!named) await rm(dist, { recursive: true, force: true });
await mkdir(dist, { recursive: true });
const worker = await build({
  entryPoints: [join(here, 'src/intake_worker.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['es2020'],
  legalComments: 'none',
  write: false,
  logLevel: 'warning',
});
await build({
  entryPoints: [join(here, 'src/main.js')],
  define: { BRISEL_SHARD_WORKER: JSON.stringify(worker.outputFiles[0].text) },
  bundle: true,
  minify: true,
  format: 'iife',
  target: ['es2020'],
  legalComments: 'none',
  outfile: join(dist, 'app.js'),
  logLevel: 'warning',
});
await build({
  entryPoints: [join(here, 'src/style.css')],
  bundle: true,
  minify: true,
  outfile: join(dist, 'app.css'),
  logLevel: 'warning',
});
await copyFile(join(here, 'src/index.html'), join(dist, 'index.html'));
