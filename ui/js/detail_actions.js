// What the detail panel does: its buttons, fields and forms, and tempo and key suggestions.

import * as Core from './core.js';
import { estimateBpm, playablePath } from './audio_core.js';
import { api, audioUrl } from './api.js';
import { S } from './state.js';
import { $, esc, fail } from './ui.js';
import { applyFilters, setCursor } from './list.js';
import { renderSidebar } from './sidebar.js';
import { renderDetail } from './detail.js';
import { edit, rate, toggleTag, setReviewed } from './edits.js';
import { playBeat, togglePlay, seekTo } from './player.js';
import { loadOtherAudio } from './other_audio.js';
import { openFolder, openFl, linkAudio, unlinkAudio, renameBeat, newVersion, moveBeat } from './file_actions.js';

/** The detail panel edits the shown beat, or every selected beat when it is one of them. */
function targetsFor(b) {
  return S.selected.size > 1 && S.selected.has(b.id) ? [...S.selected] : [b.id];
}

/** Shows a beat, leaving filters that would hide it. */
export function gotoBeat(id) {
  if (!S.indexOf.has(id)) {
    const b = S.byId.get(id);
    S.view = b && b.hidden ? 'hidden' : 'all';
    S.query = '';
    $('#search').value = '';
    S.tags = [];
    S.genres = [];
    S.daw = '';
    renderSidebar();
    applyFilters();
  }
  setCursor(id);
}

const ACTIONS = {
  close: () => { S.detailId = null; renderDetail(); },
  play: (b) => togglePlay(b),
  reviewed: (b, t) => setReviewed(targetsFor(b), t.checked),
  hidden: (b, t) => edit(targetsFor(b), { hidden: t.checked }),
  'open-folder': openFolder,
  'open-fl': openFl,
  detect: detectBpmKey,
  link: linkAudio,
  rename: renameBeat,
  version: newVersion,
  move: moveBeat,
};

function onClick(ev) {
  const b = S.detailId ? S.byId.get(S.detailId) : null;
  if (!b) return;
  const t = ev.target.closest('button, input[type=checkbox]');
  if (!t) return;
  const d = t.dataset;
  if (d.rate) return rate(targetsFor(b), Number(d.rate) === Number(b.rating) ? 0 : Number(d.rate));
  if (d.toggleTag !== undefined) return toggleTag(targetsFor(b), d.toggleTag);
  if (d.toggleGenre !== undefined) {
    const cur = (b.genre || []).filter((x) => x !== d.toggleGenre);
    return edit([b.id], { genre: (b.genre || []).includes(d.toggleGenre) ? cur : cur.concat([d.toggleGenre]) });
  }
  if (d.seek !== undefined) return seekTo(Number(d.seek), b);
  if (d.delMarker !== undefined) return edit([b.id], { waveform_markers: (b.waveform_markers || []).filter((m) => m.id !== d.delMarker) });
  if (d.playFile !== undefined) return playBeat(b, { path: d.playFile });
  if (d.prefer !== undefined) {
    const same = (b.preferred_version_path || '').toLowerCase() === d.prefer.toLowerCase();
    return edit([b.id], { preferred_version_path: same ? '' : d.prefer });
  }
  if (d.unlink !== undefined) return unlinkAudio(b, d.unlink);
  if (d.goto !== undefined) return gotoBeat(d.goto);
  const act = ACTIONS[d.act];
  if (act) act(b, t);
  return undefined;
}

const fieldTimers = {};
function onInput(ev) {
  const f = ev.target.closest('[data-field]');
  if (!f) return;
  f.dataset.dirty = '1';
  const name = f.dataset.field;
  clearTimeout(fieldTimers[name]);
  fieldTimers[name] = setTimeout(() => saveField(f), name === 'notes' ? 900 : 700);
}

function saveField(f) {
  if (!f.dataset.dirty) return;
  const id = $('#detail')._id;
  const b = S.byId.get(id);
  if (!b) return;
  const name = f.dataset.field;
  clearTimeout(fieldTimers[name]);
  delete f.dataset.dirty;
  if (String(b[name] || '') === f.value) return;
  edit([id], { [name]: f.value }, { keepDetail: true });
}

async function onSubmit(ev) {
  const form = ev.target.closest('form[data-add]');
  if (!form) return;
  ev.preventDefault();
  const b = S.byId.get(S.detailId);
  const input = $('input', form);
  const v = input.value.trim();
  if (!b || !v) return;
  const field = form.dataset.add;
  const cur = b[field] || [];
  if (cur.some((x) => Core.fold(x) === Core.fold(v))) { input.value = ''; return; }
  if (field === 'tags' && S.selected.size > 1 && S.selected.has(b.id)) await toggleTag([...S.selected], v);
  else await edit([b.id], { [field]: cur.concat([v]) });
  const again = $('form[data-add="' + field + '"] input', $('#detail'));
  if (again) again.focus();
}

// The tempo estimate listens to the start of the beat's own render: enough for a pulse, and a
// 40 MB file is not downloaded whole.
const ESTIMATE_BYTES = 8 * 1024 * 1024;
async function estimateFromAudio(path) {
  try {
    const res = await fetch(audioUrl(path), { credentials: 'same-origin', headers: { Range: 'bytes=0-' + (ESTIMATE_BYTES - 1) } });
    if (!res.ok) return 0;
    const buf = await res.arrayBuffer();
    const Ctx = window.OfflineAudioContext || window.webkitOfflineAudioContext;
    if (!Ctx) return 0;
    const audio = await new Ctx(1, 22050, 22050).decodeAudioData(buf);
    const data = audio.getChannelData(0);
    return estimateBpm(data.subarray(0, Math.min(data.length, audio.sampleRate * 90)), audio.sampleRate);
  } catch (e) {
    return 0;
  }
}

const ORIGINS = { audio_tag: 'audio tags', flp_project: 'the project', filename: 'the file name', audio: 'the audio' };

/** Suggestions for tempo and key: shown with where they come from, filled in only when the
 *  producer says so. */
async function detectBpmKey(b) {
  const box = () => $('#detect-result');
  if (box()) box().textContent = 'Looking at tags, the project and file names…';
  const found = {};
  try {
    const r = await api('/api/detect_bpm_key', { id: b.id });
    for (const s of r.sources || []) if (r[s.field]) found[s.field] = { value: String(r[s.field]), origin: s.origin };
  } catch (e) {
    if (e.status === 401) return;
    if (e.status !== 404 && e.status !== 0) fail(e);
  }
  const own = playablePath(b);
  if (!found.bpm && own) {
    if (box()) box().textContent = 'Listening to the audio for a tempo…';
    const est = await estimateFromAudio(own);
    if (est) found.bpm = { value: String(est), origin: 'audio' };
  }
  const el = box();
  if (!el || S.detailId !== b.id) return;
  const fresh = Object.entries(found).filter(([field, s]) => String(b[field] || '') !== s.value);
  if (!Object.keys(found).length) {
    el.textContent = own ? 'Nothing found.' : 'Nothing found, and the beat has no render of its own to listen to.';
    return;
  }
  if (!fresh.length) {
    el.textContent = 'The stored values agree with what was found.';
    return;
  }
  el.innerHTML = 'Suggested: ' + fresh.map(([field, s]) => esc(field === 'bpm' ? s.value + ' BPM' : s.value) + ' <span class="muted">(from ' + esc(ORIGINS[s.origin] || s.origin) + ')</span>').join(', ') +
    ' <button type="button" class="btn small" id="apply-detect">Use</button> <button type="button" class="btn small ghost" id="dismiss-detect">Not now</button>';
  $('#apply-detect').addEventListener('click', () => {
    const fields = {};
    for (const [field, s] of fresh) fields[field] = s.value;
    el.textContent = '';
    edit([b.id], fields);
  });
  $('#dismiss-detect').addEventListener('click', () => { el.textContent = ''; });
}

export function wireDetail() {
  const detail = $('#detail');
  detail.addEventListener('click', onClick);
  detail.addEventListener('input', onInput);
  detail.addEventListener('focusout', (ev) => { const f = ev.target.closest('[data-field]'); if (f) saveField(f); });
  detail.addEventListener('submit', onSubmit);
  detail.addEventListener('toggle', (ev) => { if (ev.target.id === 'other-audio') loadOtherAudio(ev.target); }, true);
  detail.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' && ev.target.matches('input[data-field]')) { ev.preventDefault(); saveField(ev.target); }
  });
}
