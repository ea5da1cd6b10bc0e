// Small text helpers for the paths the page handles (the native side uses them unchanged).

// Last component of a path, with both "/" and "\" as separators; a trailing separator is ignored.
export function baseName(path) {
  const parts = String(path).split(/[\\/]/).filter((p) => p.length > 0);
  return parts.length ? parts[parts.length - 1] : '';
}

// File name without its last extension ("a.b.ifc" -> "a.b"); a leading dot is not an extension.
export function stemName(path) {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// Names proposed for the exports. The IFC copy gets a suffix so that exporting a model that
// itself lies in Downloads never replaces the source file.
export function exportFileName(sourcePath, kind) {
  const stem = stemName(sourcePath) || 'model';
  return kind === 'glb' ? `${stem}.glb` : `${stem}_export.ifc`;
}

// A local path from a dropped "file://" URI ("file:///C:/a%20b.ifc" -> "C:/a b.ifc"), or null
// for anything that is not a local file.
export function pathFromFileUri(uri) {
  const text = String(uri).trim();
  if (!/^file:\/\//i.test(text)) return null;
  let rest = text.slice('file://'.length);
  let host = '';
  const slash = rest.indexOf('/');
  if (slash < 0) return null;
  host = rest.slice(0, slash);
  rest = rest.slice(slash);
  if (host && host.toLowerCase() !== 'localhost') return null;
  let path;
  try {
    path = decodeURIComponent(rest);
  } catch {
    return null;
  }
  if (path.includes('\0')) return null;
  // "/C:/x" is a drive path.
  if (/^\/[A-Za-z]:\//.test(path)) path = path.slice(1);
  return path;
}

// The paths of a drop's "text/uri-list" (comment lines start with "#").
export function pathsFromUriList(list) {
  return String(list || '')
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith('#'))
    .map(pathFromFileUri)
    .filter((p) => p !== null);
}

export function isIfcName(name) {
  return /\.ifc$/i.test(String(name));
}
