// A release feed on 127.0.0.1 in the updater's layout: "<feed>releases.json" names one newer
// release and its package lies beside it. The package's checksum in the index is not the one of
// the bytes served, so an update downloads in full (progress up to 100) and is then refused
// before anything is replaced.
//   node update_feed.mjs PORT_FILE VERSION [SECONDS]
// Writes the port it listens on into PORT_FILE, and ends by itself after SECONDS (default 300).
import { createServer } from 'node:http';
import { writeFileSync, renameSync } from 'node:fs';

const [portFile, version, seconds = '300'] = process.argv.slice(2);
const FEED = '/products_files/brisel/';
const file = `brisel-${version}`;
const pkg = Buffer.alloc(4 * 1024 * 1024, 0x4e);
const index = JSON.stringify({ releases: [{ version, file, sha256: '0'.repeat(64), size: pkg.length }] });

const server = createServer((req, res) => {
  if (req.method === 'GET' && req.url === `${FEED}releases.json`) {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(index) });
    res.end(index);
  } else if (req.method === 'GET' && req.url === `${FEED}${file}`) {
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': pkg.length });
    // In pieces, so the download reports progress on its way.
    let at = 0;
    const next = () => {
      if (at >= pkg.length) { res.end(); return; }
      const piece = pkg.subarray(at, at + 256 * 1024);
      at += piece.length;
      if (res.write(piece)) setTimeout(next, 5); else res.once('drain', next);
    };
    next();
  } else {
    res.writeHead(404);
    res.end();
  }
  console.log(`[feed] ${req.method} ${req.url}`);
});
server.listen(0, '127.0.0.1', () => {
  writeFileSync(`${portFile}.tmp`, String(server.address().port));
  renameSync(`${portFile}.tmp`, portFile);
});
setTimeout(() => process.exit(0), Number(seconds) * 1000).unref();
