// Arguments of the two export commands and the messages shown for their replies.
import { exportFileName } from './paths.js';

export const APPLICATION_NAME = 'Brisel Desktop';

// isolated: the only express ids to export (empty: all); hidden: ids left out. The page sends
// what it shows, so the file holds what the user sees.
export function glbExportArgs(path, { lit = true, emissive = false, isolated = [], hidden = [] } = {}) {
  return { path, filename: exportFileName(path, 'glb'), isolated: [...isolated], hidden: [...hidden], lit, emissive };
}

// schema: a target schema name, or '' / null to keep the source's.
export function ifcExportArgs(path, schema) {
  return {
    path,
    filename: exportFileName(path, 'ifc'),
    included: [],
    schema: schema ? String(schema) : null,
    description: '',
    author: '',
    organization: '',
    application: APPLICATION_NAME,
  };
}

export function formatBytes(n) {
  if (!Number.isFinite(n)) return '? bytes';
  if (n < 1024) return `${n} bytes`;
  const units = ['KiB', 'MiB', 'GiB'];
  let v = n / 1024, u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u++; }
  return `${v.toFixed(1)} ${units[u]}`;
}

export function exportMessage(kind, reply) {
  const r = reply || {};
  const size = formatBytes(r.bytes);
  if (kind === 'glb') {
    return `Saved ${r.path} (${size}, ${r.meshes} meshes, ${r.triangles} triangles, ${r.ms} ms)`;
  }
  return `Saved ${r.path} (${size}, ${r.written} of ${r.total} records, ${r.ms} ms)`;
}
