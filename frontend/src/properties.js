// Turns a properties reply into plain rows for the side panel. The reply comes from the native
// side, but its texts come from the file: they are only ever placed as text, never as markup.

export const QUANTITY_KINDS = ['Length', 'Area', 'Volume', 'Count', 'Weight', 'Time'];

export function formatNumber(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 'n/a';
  if (Number.isInteger(value)) return String(value);
  // Large values (site coordinates, areas in mm²) keep their whole part.
  if (Math.abs(value) >= 1e6) return String(Math.round(value * 100) / 100);
  const text = value.toPrecision(6);
  return text.includes('e') ? text : String(Number(text));
}

const list = (x) => (Array.isArray(x) ? x : []);
const text = (x) => (x === null || x === undefined ? '' : String(x));

// -> [{ title, kind: 'properties' | 'quantities', rows: [[name, value]] }]
export function propertySections(reply) {
  const sections = [];
  for (const set of list(reply && reply.propertySets)) {
    sections.push({
      title: text(set && set.name) || '(unnamed set)',
      kind: 'properties',
      rows: list(set && set.properties).map((p) => [text(p && p.name), text(p && p.value)]),
    });
  }
  for (const set of list(reply && reply.quantitySets)) {
    sections.push({
      title: text(set && set.name) || '(unnamed set)',
      kind: 'quantities',
      rows: list(set && set.quantities).map((q) => {
        const kind = QUANTITY_KINDS[q && q.type] || '';
        return [text(q && q.name), kind ? `${formatNumber(q && q.value)} (${kind})` : formatNumber(q && q.value)];
      }),
    });
  }
  return sections;
}
