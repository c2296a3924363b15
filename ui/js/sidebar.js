// The sidebar: views with their counts, the DAW filter, tag and genre chips, review progress.

import * as Core from './core.js';
import { S } from './state.js';
import { $, esc } from './ui.js';

/** Global label lists from the server, plus labels just added here, in their order. */
export function mergedLabels(base, field) {
  const out = [];
  const seen = new Set();
  const add = (t) => {
    const k = Core.fold(t).trim();
    if (!k || seen.has(k)) return;
    seen.add(k);
    out.push(t);
  };
  base.forEach(add);
  for (const b of S.beats) for (const t of b[field] || []) add(t);
  return out;
}

function chipsHtml(counts, chosen, attr, limit, emptyText) {
  if (!counts.length) return '<p class="muted small">' + esc(emptyText) + '</p>';
  return counts.slice(0, limit).map(([t, n]) => '<button type="button" class="chip toggle' + (chosen.includes(t) ? ' on' : '') +
    '" aria-pressed="' + chosen.includes(t) + '" data-' + attr + '="' + esc(t) + '">' + esc(t) + ' <span class="count">' + n + '</span></button>').join('');
}

export function progressNow() {
  const excl = S.config ? S.config.exclude_duplicates_from_progress !== false : true;
  return Object.assign(Core.progress(S.beats, excl), { excl });
}

export function renderSidebar() {
  const counts = {};
  for (const v of Core.VIEWS) counts[v.id] = 0;
  for (const b of S.beats) for (const v of Core.VIEWS) if (Core.inView(b, v.id)) counts[v.id] += 1;
  $('#views').innerHTML = Core.VIEWS.map((v) => '<button type="button" class="view-btn' + (S.view === v.id ? ' active' : '') +
    '" aria-pressed="' + (S.view === v.id) + '" data-view="' + v.id + '"><span>' + esc(v.label) + '</span><span class="count">' + counts[v.id].toLocaleString() + '</span></button>').join('');

  const daws = [...new Set(S.beats.map((b) => b.daw_type).filter(Boolean))].sort();
  const sel = $('#daw-filter');
  const want = '<option value="">All DAWs</option>' + daws.map((d) => '<option value="' + esc(d) + '">' + esc(d) + '</option>').join('');
  if (sel._html !== want) { sel.innerHTML = want; sel._html = want; }
  sel.value = S.daw;

  $('#tag-filters').innerHTML = chipsHtml(Core.labelCounts(S.beats, 'tags'), S.tags, 'tag', 40, 'Tags you add show up here.');
  $('#genre-filters').innerHTML = chipsHtml(Core.labelCounts(S.beats, 'genre'), S.genres, 'genre', 30, 'No genres yet.');

  const pr = progressNow();
  $('#progress-label').textContent = pr.reviewed.toLocaleString() + ' / ' + pr.total.toLocaleString();
  $('#progress-meter').setAttribute('aria-valuenow', String(pr.percent));
  $('#progress-meter span').style.width = pr.percent + '%';
  $('#progress-note').textContent = pr.percent + '% reviewed' + (pr.excl ? ' · duplicates counted once' : '');
}
