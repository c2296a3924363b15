// How long the interface's list logic (ui/js/core.js) takes per keystroke and per sort on large libraries.
//   node bench/ui/core_bench.js [rows...]        (default: 5000 10000)
// Each figure is printed beside the same work on 500 rows, measured in the same run, so the
// growth with the library size reads off directly whatever the machine.
'use strict';
const path = require('node:path');
const { pathToFileURL } = require('node:url');

let Core;

const WORDS = ['Night', 'Shift', 'Velvet', 'Rain', 'Corazón', 'Москва', 'Nova', 'Tides', 'Harbor', 'Gold', 'Chain', '東京', 'Drift', 'Untitled', 'Blaze', 'Zoë'];
const TAGS = ['✅ Done', '🔥 Must finish', '💎 Hidden gem', '🎤 Needs vocals', 'late night', 'sent to Mike'];

function library(n) {
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (a) => a[Math.floor(rnd() * a.length)];
  const rows = [];
  for (let i = 0; i < n; i++) {
    const name = pick(WORDS) + ' ' + pick(WORDS) + (rnd() < 0.4 ? ' v' + (1 + Math.floor(rnd() * 5)) : '') + (rnd() < 0.3 ? ' ' + (80 + Math.floor(rnd() * 90)) : '');
    rows.push({
      id: '/beats/' + i + '/' + name.toLowerCase() + '.flp', name, rel_folder: 'Projects/' + (2017 + (i % 9)) + '/' + pick(WORDS), folder: '/beats/' + i,
      daw_type: pick(['FL Studio', 'FL Studio', 'Ableton', 'REAPER']), modified: 1.5e9 + Math.floor(rnd() * 2e8), rating: Math.floor(rnd() * 6),
      tags: rnd() < 0.3 ? [pick(TAGS)] : [], genre: rnd() < 0.2 ? ['Trap'] : [], notes: rnd() < 0.1 ? 'needs a bridge' : '', bpm: String(80 + Math.floor(rnd() * 90)),
      key: pick(['A minor', 'C major', '']), render_state: pick(['missing', 'outdated', 'up_to_date']), hidden: rnd() < 0.02,
      smart_priority: Math.floor(rnd() * 101), next_action: pick(['Bounce render', 'Final review', 'Ready']), version_count: 1,
    });
  }
  return rows;
}

function median(fn, runs) {
  const t = [];
  for (let i = 0; i < runs; i++) {
    const a = process.hrtime.bigint();
    fn();
    t.push(Number(process.hrtime.bigint() - a) / 1e6);
  }
  t.sort((x, y) => x - y);
  return t[Math.floor(runs / 2)];
}

function measure(rows) {
  const out = {};
  // The page builds the search text ahead of the first keystroke; do the same.
  for (const b of rows) Core.haystack(b);
  const sorted = Core.sortBeats(rows, 'modified', 'desc');
  out['keystroke "night s"'] = median(() => Core.filterBeats(sorted, { query: 'night s' }), 21);
  out['keystroke "tag:gem bpm:140"'] = median(() => Core.filterBeats(sorted, { query: 'tag:gem bpm:140' }), 21);
  out['view "unreviewed"'] = median(() => Core.filterBeats(sorted, { view: 'unreviewed' }), 21);
  out['sort by name'] = median(() => Core.sortBeats(rows, 'name', 'asc'), 11);
  out['sort by priority'] = median(() => Core.sortBeats(rows, 'priority', 'desc'), 11);
  out['progress count'] = median(() => Core.progress(rows, true), 21);
  out['tag counts'] = median(() => Core.labelCounts(rows, 'tags'), 21);
  return out;
}

async function main() {
  Core = await import(pathToFileURL(path.join(__dirname, '..', '..', 'ui', 'js', 'core.js')).href);
  const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
  measure(library(500)); // warm the JIT so the reference is not measured cold
  const ref = measure(library(500));
  for (const n of sizes.length ? sizes : [5000, 10000]) {
    const got = measure(library(n));
    console.log('\n' + n + ' rows (reference: 500 rows in the same run)');
    for (const k of Object.keys(got)) {
      console.log('  ' + k.padEnd(30) + got[k].toFixed(2).padStart(9) + ' ms   ref ' + ref[k].toFixed(2).padStart(7) + ' ms   x' + (got[k] / Math.max(ref[k], 1e-3)).toFixed(1));
    }
  }
}

main();
