// Exports and the about box: the backlog report, bundles and packs of the selection (with the
// preflight that offers to render what is missing), the about box with the update check and its
// skip, and the diagnostics export. Updates found at start show as a banner.

import { api, token } from './api.js';
import { S } from './state.js';
import { $, $$, esc, toast, fail, openDialog, closeDialog, banner, browse } from './ui.js';
import { queueBeats } from './rendrel.js';

const TYPES = [
  ['artist_handoff', 'Bundle for an artist (best render, artwork, notes)'],
  ['release_pack', 'Release bundle (every render)'],
  ['archive_pack', 'Archive bundle (renders and project files)'],
  ['pack', 'Pack into a folder of my choice'],
];
// Bundle options as the service names them, with each type's defaults.
const OPTIONS = [
  ['include_best_audio', 'Best render', [1, 1, 1]],
  ['include_all_audio', 'Every render', [0, 1, 1]],
  ['include_project_file', 'Project files', [0, 0, 1]],
  ['include_artwork', 'Artwork', [1, 1, 1]],
  ['include_metadata', 'Metadata files', [1, 1, 1]],
  ['include_manifest', 'Manifest', [1, 1, 1]],
  ['require_audio', 'Leave out beats without audio', [1, 1, 0]],
];

let preflight = null;

const selectedIds = () => (S.selected.size ? [...S.selected] : S.cursorId ? [S.cursorId] : []);

/** Fetches a download route with the token and hands the file to the browser; answers its name. */
export async function download(url) {
  const res = await fetch(url, { headers: { 'X-Wrenly-Token': token() }, credentials: 'same-origin' });
  if (!res.ok) {
    let msg = '';
    try { msg = (await res.json()).error; } catch (e) { /* not JSON */ }
    throw new Error(msg || 'Download failed (' + res.status + ')');
  }
  const m = (res.headers.get('Content-Disposition') || '').match(/filename=([^;]+)/);
  const name = m ? m[1].trim() : 'download';
  const href = URL.createObjectURL(await res.blob());
  const a = document.createElement('a');
  a.href = href;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(href), 30000);
  return name;
}

function optionsHtml(typeIndex) {
  return OPTIONS.map(([key, label, defs]) => '<label class="check"><input type="checkbox" data-opt="' + key + '"' +
    (defs[typeIndex] ? ' checked' : '') + '> ' + esc(label) + '</label>').join('');
}

function packHtml() {
  return '<label for="ex-dest">Destination folder</label><div class="field-row"><input id="ex-dest" spellcheck="false" autocomplete="off">' +
    '<button type="button" class="btn small" id="ex-browse">Browse…</button></div>' +
    '<label for="ex-name">Pack name</label><input id="ex-name" value="Wrenly pack" autocomplete="off">' +
    '<label for="ex-mode">Write it as</label><select id="ex-mode"><option value="zip">One zip file</option><option value="folder">A folder</option></select>' +
    '<label class="check"><input type="checkbox" id="ex-project" checked> Project files</label>' +
    '<label class="check"><input type="checkbox" id="ex-skip" checked> Leave out beats without audio</label>';
}

function dialogHtml(n) {
  return '<h2 id="export-title">Export</h2>' +
    '<h3>Backlog report</h3><p class="small muted">The whole library as one table.</p>' +
    '<div class="field-row"><button type="button" class="btn" id="ex-report-csv">Download CSV</button>' +
    '<button type="button" class="btn" id="ex-report-md">Download Markdown</button></div>' +
    '<h3>Selected beats (' + n + ')</h3>' +
    (n ? '<label for="ex-type">What to make</label><select id="ex-type">' +
      TYPES.map(([v, l]) => '<option value="' + v + '">' + esc(l) + '</option>').join('') + '</select>' +
      '<div id="ex-bundle-opts" class="ex-opts">' + optionsHtml(0) + '</div>' +
      '<div id="ex-pack-opts" class="ex-opts" hidden>' + packHtml() + '</div>' +
      '<div id="ex-preflight" class="small" aria-live="polite">Checking which beats have a render…</div>'
      : '<p class="muted small">Select beats in the list to bundle or pack them.</p>') +
    '<div id="ex-progress" hidden><div class="meter busy" role="progressbar" aria-label="Export progress"><span></span></div>' +
    '<p class="small" id="ex-progress-text"></p></div>' +
    '<div class="dialog-actions"><button type="button" class="btn ghost" id="ex-close">Close</button>' +
    (n ? '<button type="button" class="btn primary" id="ex-build">Export</button>' : '') + '</div>';
}

function preflightHtml(p) {
  const have = p.rows.filter((r) => r.has_render).length;
  const missing = p.rows.filter((r) => r.missing);
  let html = '<p id="ex-preflight-count">' + have + ' of ' + p.total + ' selected beats have a render.</p>';
  if (missing.length) {
    html += '<ul class="ex-missing" id="ex-missing">' + missing.slice(0, 8).map((r) => '<li>' + esc(r.name || r.id) +
      (r.reason ? ' <span class="muted">(' + esc(r.reason) + ')</span>' : '') + '</li>').join('') +
      (missing.length > 8 ? '<li class="muted">and ' + (missing.length - 8) + ' more</li>' : '') + '</ul>';
  }
  if (p.missing_ids.length) {
    html += '<button type="button" class="btn small" id="ex-render-missing">Render the ' + p.missing_ids.length +
      ' FL Studio project' + (p.missing_ids.length === 1 ? '' : 's') + ' without audio first</button>';
  }
  return html;
}

async function runPreflight(d) {
  const ids = selectedIds();
  if (!ids.length) return;
  try {
    preflight = await api('/api/export_pack/preflight', { beat_ids: ids });
    if ($('#ex-preflight', d)) $('#ex-preflight', d).innerHTML = preflightHtml(preflight);
  } catch (e) {
    if ($('#ex-preflight', d)) $('#ex-preflight', d).textContent = e.message;
  }
}

function onTypeChange(d) {
  const type = $('#ex-type', d).value;
  const pack = type === 'pack';
  $('#ex-pack-opts', d).hidden = !pack;
  $('#ex-bundle-opts', d).hidden = pack;
  if (!pack) $('#ex-bundle-opts', d).innerHTML = optionsHtml(TYPES.findIndex(([v]) => v === type));
}

// Shows the running export; the request itself gives no steps, so the time spent is what moves.
function showProgress(d, text) {
  const box = $('#ex-progress', d);
  const started = Date.now();
  box.hidden = false;
  $('#ex-build', d).disabled = true;
  const tick = () => { $('#ex-progress-text', d).textContent = text + ' ' + Math.round((Date.now() - started) / 1000) + ' s'; };
  tick();
  const timer = setInterval(tick, 1000);
  return () => { clearInterval(timer); box.hidden = true; $('#ex-build', d).disabled = false; };
}

async function buildBundle(d, ids) {
  const options = {};
  for (const el of $$('[data-opt]', d)) options[el.dataset.opt] = el.checked;
  const r = await api('/api/export_bundle', { bundle_type: $('#ex-type', d).value, options, beat_ids: ids });
  const name = await download(r.download_url);
  toast('Bundle ready: ' + name + ' (' + r.count + ' beats' + (r.skipped ? ', ' + r.skipped + ' left out' : '') + ').', 'good', { ms: 6000 });
}

async function buildPack(d, ids) {
  const versions = {};
  for (const id of ids) {
    const b = S.byId.get(id);
    if (b && b.preferred_version_path) versions[id] = b.preferred_version_path;
  }
  const r = await api('/api/export_pack/build', {
    beat_ids: ids, version_paths: versions, output_mode: $('#ex-mode', d).value, output_dir: $('#ex-dest', d).value.trim(),
    name: $('#ex-name', d).value, include_project: $('#ex-project', d).checked, skip_missing: $('#ex-skip', d).checked,
  });
  toast('Pack written: ' + r.output_path + ' (' + r.count + ' beats' + (r.skipped.length ? ', ' + r.skipped.length + ' left out' : '') + ').', 'good', { ms: 8000 });
}

async function onExportClick(d, t) {
  try {
    if (t.id === 'ex-close') closeDialog(d);
    else if (t.id === 'ex-report-csv' || t.id === 'ex-report-md') {
      const name = await download('/api/export_report?kind=' + (t.id === 'ex-report-md' ? 'md' : 'csv'));
      toast('Report downloaded: ' + name, 'good');
    } else if (t.id === 'ex-browse') {
      const p = await browse('folder');
      if (p) $('#ex-dest', d).value = p;
    } else if (t.id === 'ex-render-missing') {
      await queueBeats(preflight.missing_ids.map((id) => S.byId.get(id)).filter(Boolean), S.config && S.config.rendrel_format || 'wav');
    } else if (t.id === 'ex-build') {
      const ids = selectedIds();
      const pack = $('#ex-type', d).value === 'pack';
      const done = showProgress(d, (pack ? 'Writing the pack of ' : 'Writing the bundle of ') + ids.length + ' beats…');
      try {
        await (pack ? buildPack(d, ids) : buildBundle(d, ids));
      } finally {
        done();
      }
    }
  } catch (e) { fail(e); }
}

export function openExports() {
  const d = $('#export-dialog');
  const n = selectedIds().length;
  preflight = null;
  d.innerHTML = dialogHtml(n);
  d.onclick = (ev) => { const t = ev.target.closest('button'); if (t) onExportClick(d, t); };
  if (n) $('#ex-type', d).addEventListener('change', () => onTypeChange(d));
  openDialog(d);
  runPreflight(d);
}

// ------------------------------------------------------------------ about, updates, diagnostics

function updateText(u) {
  if (!u.configured && !u.enabled) return 'Update checks are off in this build.';
  if (u.error) return 'The last check failed: ' + u.error + '.';
  if (u.available) return 'Wrenly ' + u.latest_version + ' is available (you have ' + u.current_version + ').';
  if (u.checked_at) return 'Wrenly is up to date.';
  return 'Not checked yet.';
}

function skippedVersion() { return (S.config && S.config.update_check_skip_version) || ''; }

async function skipVersion(version) {
  const r = await api('/api/update_check_skip', { version });
  if (S.config) S.config.update_check_skip_version = r.update_check_skip_version;
  const b = document.getElementById('banner-update');
  if (b) b.remove();
}

function aboutHtml(a, u) {
  const skip = u.available && u.latest_version !== skippedVersion();
  return '<h2 id="about-title">About Wrenly</h2>' +
    '<p><strong id="ab-version">Wrenly ' + esc(a.version) + '</strong> <span class="muted small">built ' + esc(a.build_date) + '</span></p>' +
    '<p class="small muted">' + esc(a.author) + '</p>' +
    '<dl class="ab-facts"><dt>Projects</dt><dd id="ab-projects">' + esc(a.projects_indexed) + '</dd>' +
    '<dt>Without a render</dt><dd>' + esc(a.unmatched_projects) + '</dd>' +
    '<dt>Duplicates</dt><dd>' + esc(a.duplicate_projects) + '</dd>' +
    '<dt>Last scan</dt><dd>' + esc(a.last_scan_completed_at || 'not yet') + '</dd></dl>' +
    '<h3>Updates</h3><p id="ab-update">' + esc(updateText(u)) + '</p>' +
    (u.available && u.html_url ? '<p class="small"><a href="' + esc(u.html_url) + '" target="_blank" rel="noopener">Release notes and download</a></p>' : '') +
    '<div class="field-row"><button type="button" class="btn small" id="ab-check">Check now</button>' +
    (skip ? '<button type="button" class="btn small ghost" id="ab-skip">Skip ' + esc(u.latest_version) + '</button>' : '') + '</div>' +
    '<h3>Support</h3><p class="small muted">Logs, settings without secrets and a short summary in one zip file. Nothing is sent anywhere.</p>' +
    '<button type="button" class="btn small" id="ab-diag">Export diagnostics</button>' +
    '<div class="dialog-actions"><button type="button" class="btn" id="ab-close">Close</button></div>';
}

async function renderAbout(d, update) {
  const [a, u] = await Promise.all([api('/api/about'), update ? Promise.resolve(update) : api('/api/update_check')]);
  d.innerHTML = aboutHtml(a, u);
  d.dataset.latest = u.latest_version || '';
}

async function onAboutClick(d, t) {
  try {
    if (t.id === 'ab-close') closeDialog(d);
    else if (t.id === 'ab-check') {
      t.disabled = true;
      t.textContent = 'Checking…';
      const u = await api('/api/update_check_now', {});
      await renderAbout(d, u);
      showUpdateBanner(u);
    } else if (t.id === 'ab-skip') {
      await skipVersion(d.dataset.latest);
      await renderAbout(d);
      toast('You will not be reminded of this version again.');
    } else if (t.id === 'ab-diag') {
      const r = await api('/api/diagnostics/export', {});
      toast('Diagnostics saved: ' + r.path, 'good', { ms: 8000 });
    }
  } catch (e) { fail(e); }
}

export async function openAbout() {
  const d = $('#about-dialog');
  d.onclick = (ev) => { const t = ev.target.closest('button'); if (t) onAboutClick(d, t); };
  d.innerHTML = '<h2 id="about-title">About Wrenly</h2><p class="muted">Loading…</p>';
  openDialog(d);
  try { await renderAbout(d); } catch (e) { fail(e); }
}

function showUpdateBanner(u) {
  if (!u || !u.available || u.latest_version === skippedVersion()) return;
  banner('update', 'info', 'Wrenly ' + esc(u.latest_version) + ' is available.' +
    (u.html_url ? ' <a href="' + esc(u.html_url) + '" target="_blank" rel="noopener">See what is new</a>' : ''),
  [{ label: 'Skip this version', run: () => skipVersion(u.latest_version).catch(fail) }]);
}

/** The update banner from the stored answer of the last check (no network). */
export async function checkUpdateBanner() {
  try { showUpdateBanner(await api('/api/update_check')); } catch (e) { /* the banner is optional */ }
}
