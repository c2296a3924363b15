// The detail panel of the beat under the cursor: rating, review, tags, tempo and key, notes,
// markers, its own audio, the other audio found near it (loaded when opened), versions, project.

import * as Core from './core.js';
import { ownAudio, otherAudio, playablePath, fileName } from './audio_core.js';
import { imageUrl } from './api.js';
import { S, P } from './state.js';
import { $, $$, esc, ICON_PLAY, ICON_PAUSE } from './ui.js';
import { stars, renderPill, prioClass, bpmHtml } from './list.js';
import { mergedLabels } from './sidebar.js';
import { otherAudioSectionHtml } from './other_audio.js';

function section(title, body, extra) {
  return '<section class="d-sec"><h3>' + esc(title) + (extra || '') + '</h3>' + body + '</section>';
}

function headHtml(b) {
  const name = Core.displayName(b);
  const cover = b.cover_art_path ? '<img class="d-cover" src="' + esc(imageUrl(b.cover_art_path)) + '" alt="">' : '<div class="d-cover placeholder" aria-hidden="true">♪</div>';
  const sub = [b.daw_type, b.rel_folder, Core.formatDate(b.modified)].filter(Boolean).map(esc).join(' · ');
  const isFlp = /\.flp$/i.test(b.flp_path || '');
  const playing = P.beatId === b.id && P.playing;
  return '<header class="d-head">' + cover + '<div class="d-titles"><h2 id="detail-title">' + esc(name) + '</h2>' +
    (b.display_name && b.display_name !== b.name ? '<div class="muted small">File: ' + esc(b.name) + '</div>' : '') +
    '<div class="muted small">' + sub + '</div></div>' +
    '<button type="button" class="btn icon ghost" data-act="close" aria-label="Close details">×</button></header>' +
    '<div class="d-actions">' +
    (playablePath(b) ? '<button type="button" class="btn primary" data-act="play">' + (playing ? ICON_PAUSE + ' Pause' : ICON_PLAY + ' Play') + '</button>'
      : '<span class="muted small">No render of its own yet.</span>') +
    '<button type="button" class="btn" data-act="open-folder">Show in folder</button>' +
    (b.flp_path ? '<button type="button" class="btn" data-act="open-fl">' + (isFlp ? 'Open in FL Studio' : 'Open project') + '</button>' : '') +
    '</div>' +
    '<div class="d-rating">' + stars(Number(b.rating) || 0, 'big') +
    '<label class="switch"><input type="checkbox" data-act="reviewed"' + (Core.isReviewed(b) ? ' checked' : '') + '><span>Reviewed</span></label>' +
    '<label class="switch"><input type="checkbox" data-act="hidden"' + (b.hidden ? ' checked' : '') + '><span>Hidden</span></label></div>';
}

function nextHtml(b) {
  const reasons = (b.smart_reasons || []).map((r) => '<li>' + esc(r) + '</li>').join('');
  return '<div class="d-next"><span class="prio ' + prioClass(b.smart_priority_label) + '"><span class="prio-bar"><span style="width:' + Math.max(4, Number(b.smart_priority) || 0) + '%"></span></span>' +
    esc(b.smart_priority_label || '') + ' · ' + (Number(b.smart_priority) || 0) + '</span><span class="next-action">Next: <strong>' + esc(b.next_action || '') + '</strong></span>' +
    renderPill(b) + (reasons ? '<ul class="reasons">' + reasons + '</ul>' : '') + '</div>';
}

function chipCloud(all, chosen, attr) {
  return '<div class="chip-cloud">' + all.map((t) => '<button type="button" class="chip toggle' + (chosen.includes(t) ? ' on' : '') +
    '" aria-pressed="' + chosen.includes(t) + '" data-' + attr + '="' + esc(t) + '">' + esc(t) + '</button>').join('') + '</div>';
}

function labelsHtml(b) {
  const tags = mergedLabels(S.globalTags, 'tags');
  const genres = mergedLabels(S.globalGenres, 'genre');
  return section('Tags', chipCloud(tags, b.tags || [], 'toggle-tag') +
      '<form class="inline-add" data-add="tags"><label class="sr-only" for="add-tag">New tag</label><input id="add-tag" list="tag-list" placeholder="Add a tag…" autocomplete="off">' +
      '<button type="submit" class="btn small">Add</button></form><datalist id="tag-list">' + tags.map((t) => '<option value="' + esc(t) + '">').join('') + '</datalist>') +
    section('Genre', chipCloud(genres, b.genre || [], 'toggle-genre') +
      '<form class="inline-add" data-add="genre"><label class="sr-only" for="add-genre">New genre</label><input id="add-genre" placeholder="Add a genre…" autocomplete="off">' +
      '<button type="submit" class="btn small">Add</button></form>');
}

function tempoHtml(b) {
  const project = Number(b.project_bpm) > 0 ? '<p class="muted small">The FL Studio project says ' + esc(Core.formatBpm(b.project_bpm)) + ' BPM.</p>' : '';
  return section('Tempo and key', '<div class="fields2"><label>BPM<input data-field="bpm" inputmode="decimal" value="' + esc(b.bpm || '') + '" placeholder="' + esc(Core.formatBpm(b.project_bpm) || '140') + '"></label>' +
    '<label>Key<input data-field="key" value="' + esc(b.key || '') + '" placeholder="A minor"></label>' +
    '<button type="button" class="btn small" data-act="detect">Detect</button></div>' + project + '<div id="detect-result" class="muted small" aria-live="polite"></div>');
}

function markersHtml(b) {
  const markers = b.waveform_markers || [];
  const loop = b.waveform_loop;
  const state = loopIsOn(loop) ? 'on' : loop && loop.enabled === false && (loop.start > 0 || loop.end < 1) ? 'off' : 'none';
  return section('Markers', (markers.length ? '<ul class="markers">' + markers.map((m) => '<li><button type="button" class="link" data-seek="' + Number(m.time) + '">' + Core.formatTime(m.time) +
    '</button><span>' + esc(m.note) + '</span><button type="button" class="btn icon small ghost" data-del-marker="' + esc(m.id) + '" aria-label="Delete marker ' + esc(m.note) + '">×</button></li>').join('') + '</ul>'
    : '<p class="muted small">Press M while playing to drop a marker.</p>') +
    '<p class="muted small">Loop: ' + state + ' · drag on the waveform to set one, L to switch it.</p>');
}

function loopIsOn(loop) {
  return !!loop && loop.enabled !== false && (loop.start > 0 || loop.end < 1);
}

/** One audio file with its play, prefer and unlink buttons. */
export function fileItemHtml(b, e, current) {
  const pref = b.preferred_version_path && e.path.replace(/\\/g, '/').toLowerCase() === b.preferred_version_path.replace(/\\/g, '/').toLowerCase();
  const info = [e.match_label, e.size_mb ? e.size_mb + ' MB' : ''].filter(Boolean).join(' · ');
  return '<li class="' + (e.path === current ? 'current' : '') + '"><button type="button" class="btn icon small" data-play-file="' + esc(e.path) + '" aria-label="Play ' + esc(e.filename || fileName(e.path)) + '">' + ICON_PLAY + '</button>' +
    '<span class="fname" title="' + esc(e.path) + '">' + esc(e.filename || fileName(e.path)) + '</span><span class="muted small">' + esc(info) + '</span>' +
    '<button type="button" class="btn icon small ghost' + (pref ? ' on' : '') + '" data-prefer="' + esc(e.path) + '" aria-pressed="' + !!pref + '" title="Play this version first" aria-label="Prefer this version">★</button>' +
    (e.source_type === 'manual' ? '<button type="button" class="btn icon small ghost" data-unlink="' + esc(e.path) + '" aria-label="Unlink">×</button>' : '') + '</li>';
}

function audioHtml(b) {
  const own = ownAudio(b);
  const current = playablePath(b);
  return section('Audio', (own.length ? '<ul class="files">' + own.map((e) => fileItemHtml(b, e, current)).join('') + '</ul>'
    : '<p class="muted small">No render of its own yet.</p>') +
    '<button type="button" class="btn small" data-act="link">Link audio file…</button>') +
    otherAudioSectionHtml(b, otherAudio(b).length + (Number(b.other_audio_omitted) || 0));
}

function versionsHtml(b) {
  const fam = b.version_group && (Number(b.version_count) || 1) > 1
    ? S.beats.filter((x) => x.version_group === b.version_group).sort((x, y) => (x.version_rank || 0) - (y.version_rank || 0)) : [];
  const dups = b.duplicate_group ? S.beats.filter((x) => x.duplicate_group === b.duplicate_group && x.version_group !== b.version_group) : [];
  if (!fam.length && !dups.length) return '';
  return section('Versions', '<ul class="versions">' + fam.concat(dups).map((x) => '<li class="' + (x.id === b.id ? 'current' : '') + '"><button type="button" class="link" data-goto="' + esc(x.id) + '">' + esc(Core.displayName(x)) + '</button>' +
    '<span class="muted small">' + esc(x.version_kind || '') + ' · ' + esc(Core.formatDate(x.modified)) + '</span>' + renderPill(x) + '</li>').join('') + '</ul>');
}

function projectHtml(b) {
  return section('Project', '<div class="d-file-actions">' +
    (b.flp_path ? '<button type="button" class="btn small" data-act="rename">Rename…</button><button type="button" class="btn small" data-act="version">New version…</button><button type="button" class="btn small" data-act="move">Move…</button>'
      : '<span class="muted small">An audio file without a project.</span>') + '</div>' +
    '<dl class="facts"><dt>Path</dt><dd>' + esc(b.flp_path || b.latest_export_path || '') + '</dd>' +
    (bpmHtml(b) ? '<dt>Tempo</dt><dd>' + bpmHtml(b) + ' BPM</dd>' : '') +
    (b.bounce_status_label ? '<dt>Rendrel</dt><dd>' + esc(b.bounce_status_label) + (b.bounce_last_error ? ' — ' + esc(b.bounce_last_error) : '') + '</dd>' : '') +
    '<dt>Modified</dt><dd>' + esc(Core.formatDate(b.modified)) + '</dd></dl>');
}

function detailHtml(b) {
  return headHtml(b) + nextHtml(b) + labelsHtml(b) + tempoHtml(b) +
    ((b.artists || []).length ? section('Artists', '<p>' + (b.artists || []).map(esc).join(', ') + '</p>') : '') +
    section('Notes', '<label class="sr-only" for="notes">Notes</label><textarea id="notes" data-field="notes" rows="4" placeholder="Ideas, mix notes, who it is for…">' + esc(b.notes || '') + '</textarea>') +
    markersHtml(b) + audioHtml(b) + versionsHtml(b) + projectHtml(b);
}

/** Draws the panel for S.detailId. keepFields keeps what is being typed (and the open sections). */
export function renderDetail(opts) {
  const o = opts || {};
  const el = $('#detail');
  const b = S.detailId ? S.byId.get(S.detailId) : null;
  if (!b) {
    el.hidden = true;
    el._id = null;
    return;
  }
  el.hidden = false;
  const same = el._id === b.id;
  const active = document.activeElement;
  const keep = o.keepFields && same;
  const saved = {};
  if (keep) {
    for (const f of $$('[data-field]', el)) {
      saved[f.dataset.field] = { value: f.value, focused: f === active, dirty: !!f.dataset.dirty, start: f.selectionStart, end: f.selectionEnd };
    }
  }
  const keptOther = same ? $('#other-audio', el) : null;
  const scroll = same ? el.scrollTop : 0;
  el._id = b.id;
  el.innerHTML = detailHtml(b);
  if (keptOther && keptOther.open) $('#other-audio', el).replaceWith(keptOther);
  el.scrollTop = scroll;
  if (!keep) return;
  for (const f of $$('[data-field]', el)) {
    const s = saved[f.dataset.field];
    if (!s) continue;
    if (s.focused || s.dirty) f.value = s.value;
    if (s.dirty) f.dataset.dirty = '1';
    if (s.focused) {
      f.focus();
      try { f.setSelectionRange(s.start, s.end); } catch (e) { /* not a text field */ }
    }
  }
}
