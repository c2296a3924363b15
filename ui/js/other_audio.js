// "Other audio" in the detail panel: files found near a beat that are not its own render (renders
// of other versions, name matches in the export folders, and the weak candidates the rows leave
// out). Collapsed; the full list is asked for when the producer opens it, and shown a page at a time.

import { otherAudio, ownAudio, playablePath } from './audio_core.js';
import { api } from './api.js';
import { S } from './state.js';
import { $, esc } from './ui.js';
import { fileItemHtml } from './detail.js';

export const OTHER_AUDIO_PAGE = 50;

export function otherAudioSectionHtml(b, count) {
  if (!count) return '';
  return '<details class="d-sec other-audio" id="other-audio" data-id="' + esc(b.id) + '"><summary>' +
    '<h3>Other audio <span class="count">' + count.toLocaleString() + '</span></h3></summary>' +
    '<p class="muted small">Found near this beat, not its own render.</p><div class="other-audio-body" aria-live="polite"></div></details>';
}

const pathKey = (p) => String(p || '').replace(/\\/g, '/').toLowerCase();

/** Every file of the beat from the service, without the ones listed as its own; when this build
 *  has no such route, the files the row lists. */
async function fetchOther(b) {
  const own = new Set(ownAudio(b).map((e) => pathKey(e.path)));
  try {
    const r = await api('/api/beat_audio?id=' + encodeURIComponent(b.id));
    return { files: (r.audio || []).filter((e) => e && e.path && !own.has(pathKey(e.path))), complete: true };
  } catch (e) {
    if (e.status === 404 && e.data && e.data.error) throw e;  // the beat itself is gone
    if (e.status !== 404) throw e;
    return { files: otherAudio(b), complete: false };
  }
}

function renderPage(box, b, files, shown, complete) {
  const current = playablePath(b);
  const more = files.length - shown;
  const omitted = complete ? 0 : Number(b.other_audio_omitted) || 0;
  box.innerHTML = (files.length ? '<ul class="files">' + files.slice(0, shown).map((e) => fileItemHtml(b, e, current)).join('') + '</ul>' : '<p class="muted small">No other audio.</p>') +
    (more > 0 ? '<button type="button" class="btn small" data-other-more>Show ' + Math.min(more, OTHER_AUDIO_PAGE) + ' more of ' + more.toLocaleString() + '</button>' : '') +
    (omitted ? '<p class="muted small">' + omitted.toLocaleString() + ' more loose matches are not listed.</p>' : '');
  const btn = $('[data-other-more]', box);
  if (btn) btn.addEventListener('click', () => renderPage(box, b, files, shown + OTHER_AUDIO_PAGE, complete));
}

/** Fills the section when it is opened the first time. */
export async function loadOtherAudio(details) {
  if (!details.open || details._loaded) return;
  details._loaded = true;
  const b = S.byId.get(details.dataset.id);
  const box = $('.other-audio-body', details);
  if (!b || !box) return;
  box.innerHTML = '<p class="muted small">Loading…</p>';
  try {
    const { files, complete } = await fetchOther(b);
    renderPage(box, b, files, OTHER_AUDIO_PAGE, complete);
  } catch (e) {
    details._loaded = false;
    box.innerHTML = '<p class="muted small">' + esc(e.status === 404 ? 'This beat is no longer in the library.' : e.message) + '</p>';
  }
}
