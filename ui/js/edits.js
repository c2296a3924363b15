// Edits of beat metadata: shown at once, stored through /api/update_batch, undone when the service
// refuses them. The service answers the changed rows with what it derives (priority, next action,
// status); those rows replace the ones shown.

import * as Core from './core.js';
import { api, token } from './api.js';
import { S, P } from './state.js';
import { toast, fail } from './ui.js';
import { applyFilters } from './list.js';
import { renderSidebar, progressNow } from './sidebar.js';
import { renderDetail } from './detail.js';
import { drawRegions } from './player.js';
import { applyServerRows } from './library.js';

/** Marks a row as changed here: caches dropped, the list sorts again, derived flags follow. */
export function touch(b) {
  Core.invalidate(b);
  S.sortDirty = true;
  Object.defineProperty(b, '_rev', { value: (b._rev || 0) + 1, writable: true, configurable: true, enumerable: false });
  b.effective_reviewed = Core.isReviewed(b);
  b.ready_to_send = b.render_state === 'up_to_date' && (b.effective_reviewed || (Number(b.rating) || 0) >= 4);
}

export function afterLocalEdit(o) {
  applyFilters({ keepScroll: true });
  renderSidebar();
  if (!o || !o.keepDetail) renderDetail({ keepFields: true });
  if (P.beatId && S.byId.get(P.beatId)) drawRegions();
}

let lastCelebrate = 0;
function celebrate(b) {
  if (Date.now() - lastCelebrate < 4000) return;
  lastCelebrate = Date.now();
  const pr = progressNow();
  toast('“' + Core.displayName(b) + '” is done. ' + pr.reviewed + ' of ' + pr.total + ' reviewed.', 'good',
    { image: '/api/celebrate_photo?t=' + encodeURIComponent(token()), ms: 3500 });
}

function restore(id, old) {
  const b = S.byId.get(id);
  if (!b || !old) return;
  Object.assign(b, old);
  touch(b);
}

/** Sends one update object per beat (built by fieldsOf from the row), showing the change first. */
async function send(beats, fieldsOf, o) {
  const before = new Map();
  const updates = [];
  for (const b of beats) {
    const fields = fieldsOf(b);
    const old = {};
    for (const k of Object.keys(fields)) old[k] = b[k];
    before.set(b.id, old);
    const wasReviewed = Core.isReviewed(b);
    Object.assign(b, fields);
    touch(b);
    if (!wasReviewed && Core.isReviewed(b) && !o.quiet) celebrate(b);
    S.pending.add(b.id, fields);
    updates.push(Object.assign({ id: b.id }, fields));
  }
  if (!updates.length) return false;
  afterLocalEdit(o);
  try {
    const r = await api('/api/update_batch', { updates });
    const unknown = (r && r.skipped_unknown) || [];
    for (const id of unknown) restore(String(id), before.get(String(id)));
    if (unknown.length) {
      afterLocalEdit(o);
      toast(unknown.length === 1 ? 'That beat is no longer in the library. Refresh to update the list.' : unknown.length + ' beats are no longer in the library.', 'error');
    }
    if (r && Array.isArray(r.rows) && r.rows.length) applyServerRows(r.rows, o);
    return true;
  } catch (e) {
    for (const [id, old] of before) restore(id, old);
    afterLocalEdit(o);
    fail(e);
    return false;
  } finally {
    for (const b of beats) S.pending.done(b.id);
  }
}

/** Applies one change to several beats at once. */
export function edit(ids, fields, opts) {
  const beats = ids.map((id) => S.byId.get(id)).filter(Boolean);
  return send(beats, () => fields, opts || {});
}

/** A change that differs per beat: fn(row) gives its fields. */
export function editEach(beats, fn, opts) {
  return send(beats.filter(Boolean), fn, opts || {});
}

export function rate(ids, n) {
  return edit(ids, { rating: Math.max(0, Math.min(5, n)) });
}

/** Adds tag to every beat, or removes it when all have it; each beat keeps its other tags. */
export function toggleTag(ids, tag) {
  const all = ids.map((id) => S.byId.get(id)).filter(Boolean);
  const add = !all.every((b) => (b.tags || []).includes(tag));
  return editEach(all, (b) => {
    const cur = (b.tags || []).filter((t) => t !== tag);
    return { tags: add ? cur.concat([tag]) : cur };
  });
}

/** The Reviewed switch: on marks the beat reviewed; off also takes the Done tag away, since the tag
 *  counts as reviewed too and the switch would otherwise stay on. */
export function setReviewed(ids, on) {
  const beats = ids.map((id) => S.byId.get(id)).filter(Boolean);
  return editEach(beats, (b) => {
    if (on) return { reviewed: true };
    const tags = (b.tags || []).filter((t) => t !== Core.DONE_TAG);
    return tags.length !== (b.tags || []).length ? { reviewed: false, tags } : { reviewed: false };
  });
}
