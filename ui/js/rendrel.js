// The render queue panel: queue beats as WAV or MP3 (asking before an open FL Studio is closed), the
// running job's progress, the queue with cancel, the history with errors and hints, and the report.

import { api } from './api.js';
import { S } from './state.js';
import { $, esc, toast, fail, openDialog, closeDialog, confirmBox } from './ui.js';
import { loadLibrary } from './library.js';

const POLL_MS = 1500;
let pollTimer = 0;
let lastDone = null;
let busy = false; // a job runs or waits: the rows' render status follows it even with the panel closed

const baseName = (p) => String(p || '').split(/[\\/]/).pop();
const pct = (n) => Math.max(0, Math.min(100, Number(n) || 0));

/** The beats a queue request is about: the selection, else the beat under the cursor. */
export function targetBeats() {
  const ids = S.selected.size ? [...S.selected] : S.cursorId ? [S.cursorId] : [];
  return ids.map((id) => S.byId.get(id)).filter((b) => b && b.flp_path);
}

// Posts the request; an open FL Studio is closed only after the producer agreed.
async function sendQueue(route, body) {
  try {
    return await api(route, body, { allowFail: true });
  } catch (e) {
    const d = e.data || {};
    if (e.status !== 409 || !d.requires_fl_close_confirmation) throw e;
    const names = (d.processes || []).join(', ');
    if (!(await confirmBox('Close FL Studio?', d.error + (names ? ' (' + names + ')' : ''), 'Close FL Studio and render'))) return null;
    return api(route, Object.assign({}, body, { fl_close_confirmed: true }), { allowFail: true });
  }
}

/** Queues beats in one format; tells what happened. */
export async function queueBeats(beats, format) {
  if (!beats.length) { toast('Select a beat with an FL Studio project first.', 'error'); return; }
  try {
    if (beats.length === 1) {
      const r = await sendQueue('/api/rendrel/queue', { id: beats[0].id, project_path: beats[0].flp_path, format });
      if (r) toast(r.ok ? 'Queued ' + beats[0].name + '.' : r.message, r.ok ? 'good' : 'error');
    } else {
      const projects = beats.map((b) => ({ id: b.id, project_path: b.flp_path }));
      const r = await sendQueue('/api/rendrel/queue_batch', { projects, format });
      if (r) toast('Queued ' + r.queued + ', skipped ' + r.skipped + (r.errors.length ? ': ' + r.errors[0].error : '.'), r.queued ? 'good' : 'error');
    }
  } catch (e) { fail(e); }
  loadLibrary({}).catch(() => {});
  await refreshPanel();
  follow();
}

// Polls while the panel is open or the queue has work.
function follow() {
  clearInterval(pollTimer);
  pollTimer = setInterval(() => {
    if ($('#rendrel-dialog').open || busy) refreshPanel();
    else clearInterval(pollTimer);
  }, POLL_MS);
}

function currentHtml(cur) {
  if (!cur) return '<p class="muted" id="rd-idle">Nothing is rendering.</p>';
  return '<div class="rd-current" id="rd-current"><strong>' + esc(baseName(cur.project_path)) + '</strong> <span class="pill info">' + esc(String(cur.format).toUpperCase()) + '</span>' +
    '<div class="meter" role="progressbar" aria-label="Render progress" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' + pct(cur.progress_percent) + '"><span style="width:' + pct(cur.progress_percent) + '%"></span></div>' +
    '<p class="small"><span id="rd-stage">' + esc(cur.progress_stage) + '</span> — ' + esc(cur.progress_detail) + '</p>' +
    '<button type="button" class="btn small" data-cancel="' + esc(cur.id) + '">Cancel this render</button></div>';
}

function queueHtml(st) {
  if (!st.queue.length) return '<p class="muted small">The queue is empty.</p>';
  return '<ol class="rd-queue" id="rd-queue">' + st.queue.map((j) => '<li>' + esc(baseName(j.project_path)) + ' <span class="muted small">' + esc(String(j.format).toUpperCase()) + '</span>' +
    ' <button type="button" class="btn icon small ghost" data-cancel="' + esc(j.id) + '" aria-label="Remove ' + esc(baseName(j.project_path)) + ' from the queue">×</button></li>').join('') + '</ol>' +
    (st.queue_count > st.queue.length ? '<p class="muted small">and ' + (st.queue_count - st.queue.length) + ' more</p>' : '');
}

function historyHtml(history) {
  if (!history.length) return '<p class="muted small">No renders yet.</p>';
  return '<ul class="rd-history" id="rd-history">' + history.map((h) => {
    const state = h.ok ? '<span class="pill good">Done</span>' : h.cancelled ? '<span class="pill muted">Cancelled</span>' : '<span class="pill bad">Failed</span>';
    return '<li>' + state + ' ' + esc(baseName(h.project_path)) + ' <span class="muted small">' + esc(String(h.format).toUpperCase()) + ', ' + esc(h.duration) + ' s</span>' +
      (h.ok ? '<div class="small muted">' + esc(h.out_path) + '</div>' : '') +
      (!h.ok && h.error ? '<div class="small rd-error">' + esc(h.error) + '</div>' : '') +
      (!h.ok && h.hint ? '<div class="small muted rd-hint">Hint: ' + esc(h.hint) + '</div>' : '') + '</li>';
  }).join('') + '</ul>';
}

function panelHtml(st) {
  const fl = st.fl_studio_path ? 'FL Studio: ' + esc(st.fl_studio_path) + (st.fl_studio_running ? ' (open)' : '')
    : 'FL Studio was not detected. Set FL64.exe in Settings before queueing.';
  const n = targetBeats().length;
  return '<h2 id="rendrel-title">Render queue</h2><p class="small muted" id="rd-fl">' + fl + '</p>' +
    '<div class="field-row"><label for="rd-format" class="sr-only">Format</label><select id="rd-format"><option value="wav">WAV</option><option value="mp3">MP3</option></select>' +
    '<button type="button" class="btn primary" id="rd-queue-btn"' + (n ? '' : ' disabled') + '>Render ' + (n === 1 ? 'this beat' : n + ' beats') + '</button></div>' +
    '<h3>Now</h3>' + currentHtml(st.current) + '<h3>Queue</h3>' + queueHtml(st) + '<h3>History</h3>' + historyHtml(st.history) +
    '<div class="dialog-actions"><button type="button" class="btn ghost" id="rd-cancel-all"' + (st.queue_count || st.current ? '' : ' disabled') + '>Cancel all</button>' +
    '<button type="button" class="btn ghost" id="rd-report">Write report</button><button type="button" class="btn" id="rd-close">Close</button></div>';
}

async function refreshPanel() {
  const d = $('#rendrel-dialog');
  let st;
  try { st = await api('/api/rendrel/status'); } catch (e) { return; }
  const newest = st.history.length ? st.history[0].done_at : null;
  if (lastDone !== null && newest !== lastDone) loadLibrary({}).catch(() => {});
  lastDone = newest;
  busy = Boolean(st.current || st.queue_count);
  if (!d.open) return;
  const format = $('#rd-format', d) ? $('#rd-format', d).value : st.settings.rendrel_format;
  d.innerHTML = panelHtml(st);
  if (format) $('#rd-format', d).value = format;
}

async function onPanelClick(d, t) {
  if (t.id === 'rd-close') { closeDialog(d); return; }
  try {
    if (t.id === 'rd-queue-btn') await queueBeats(targetBeats(), $('#rd-format', d).value);
    else if (t.dataset.cancel) await api('/api/rendrel/cancel', { id: t.dataset.cancel });
    else if (t.id === 'rd-cancel-all') await api('/api/rendrel/cancel', {});
    else if (t.id === 'rd-report') {
      const r = await api('/api/rendrel/report', {}, { allowFail: true });
      toast(r.ok ? 'Report written: ' + r.path : r.error, r.ok ? 'good' : 'error', { ms: 6000 });
    }
  } catch (e) { fail(e); }
  refreshPanel();
}

export async function openRendrel() {
  const d = $('#rendrel-dialog');
  d.onclick = (ev) => { const t = ev.target.closest('button'); if (t) onPanelClick(d, t); };
  openDialog(d);
  await refreshPanel();
  follow();
}

/** The Rendrel part of the settings dialog. */
export function rendrelSettingsHtml(cfg) {
  const opt = (v, label, cur) => '<option value="' + v + '"' + (v === cur ? ' selected' : '') + '>' + label + '</option>';
  return '<fieldset id="set-rendrel"><legend>Rendrel</legend>' +
    '<label for="set-rd-format">Render format</label><select id="set-rd-format">' + opt('wav', 'WAV', cfg.rendrel_format) + opt('mp3', 'MP3', cfg.rendrel_format) + '</select>' +
    '<label for="set-rd-out">Output folder (empty: beside each project)</label><input id="set-rd-out" value="' + esc(cfg.rendrel_output_dir || '') + '" spellcheck="false">' +
    '<label for="set-rd-timeout">Time limit per render (minutes)</label><input id="set-rd-timeout" type="number" min="1" max="360" value="' + Math.round((cfg.rendrel_timeout_seconds || 2700) / 60) + '">' +
    '<label for="set-rd-policy">When a render exists</label><select id="set-rd-policy">' + opt('new', 'Keep it and add a numbered file', cfg.rendrel_collision_policy) + opt('replace', 'Replace it', cfg.rendrel_collision_policy) + '</select>' +
    '<label for="set-rd-mode">Export window</label><select id="set-rd-mode">' + opt('auto', 'Rendrel presses Start', cfg.rendrel_render_mode) + opt('manual', 'I press Start myself', cfg.rendrel_render_mode) + '</select></fieldset>';
}

export function rendrelSettingsBody(d) {
  return {
    rendrel_format: $('#set-rd-format', d).value,
    rendrel_output_dir: $('#set-rd-out', d).value.trim(),
    rendrel_timeout_seconds: Math.round(Number($('#set-rd-timeout', d).value) * 60),
    rendrel_collision_policy: $('#set-rd-policy', d).value,
    rendrel_render_mode: $('#set-rd-mode', d).value,
  };
}
