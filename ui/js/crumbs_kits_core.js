// Pure logic of kits and crumb downloads in the Crumbs browser: identities, kit edits as new
// states, download names and drag-out payloads, export messages. Touches no page.

const IDENTITY_FIELDS = ['project_key', 'kind', 'pattern_iid', 'scope', 'rack_channel', 'resolved_path'];

/** The identity that names a crumb across rebuilds (what kits and overrides store). */
export function identityOf(crumb) {
  const out = {};
  for (const f of IDENTITY_FIELDS) out[f] = crumb[f] === undefined ? null : crumb[f];
  if (out.kind === 'sample') {
    out.pattern_iid = null;
    out.scope = null;
    out.rack_channel = null;
  } else {
    out.resolved_path = null;
    if (out.scope !== 'channel') out.rack_channel = null;
  }
  return out;
}

export function identityKey(item) {
  const id = identityOf(item);
  return IDENTITY_FIELDS.map((f) => (id[f] === null ? '' : String(id[f]))).join('\u001f');
}

function copyState(state) {
  return { active_kit_id: state.active_kit_id, kits: state.kits.map((k) => ({ id: k.id, name: k.name, items: k.items.map(identityOf) })) };
}

export function kitById(state, id) {
  return (state.kits || []).find((k) => k.id === id) || (state.kits || [])[0] || null;
}

/** The state with the crumbs added to a kit (repeats left out); answers { state, added }. */
export function addToKit(state, kitId, crumbs) {
  const next = copyState(state);
  const kit = kitById(next, kitId);
  if (!kit) return { state: next, added: 0 };
  const have = new Set(kit.items.map(identityKey));
  let added = 0;
  for (const c of crumbs) {
    const key = identityKey(c);
    if (have.has(key)) continue;
    have.add(key);
    kit.items.push(identityOf(c));
    added += 1;
  }
  return { state: next, added };
}

export function removeFromKit(state, kitId, item) {
  const next = copyState(state);
  const kit = kitById(next, kitId);
  const key = identityKey(item);
  if (kit) kit.items = kit.items.filter((i) => identityKey(i) !== key);
  return next;
}

export function renameKit(state, kitId, name) {
  const next = copyState(state);
  const kit = kitById(next, kitId);
  if (kit) kit.name = String(name || '').trim() || kit.name;
  return next;
}

/** A new empty kit, made active; the service turns the name into its id. */
export function newKit(state, name) {
  const next = copyState(state);
  const clean = String(name || '').trim() || 'Kit ' + (next.kits.length + 1);
  const taken = new Set(next.kits.map((k) => k.id));
  let id = clean.replace(/[^A-Za-z0-9_-]+/g, '-').replace(/^[-_]+|[-_]+$/g, '').slice(0, 80) || 'kit';
  for (let n = 2; taken.has(id); n++) id = id.slice(0, 72).replace(/-\d+$/, '') + '-' + n;
  next.kits.push({ id, name: clean, items: [] });
  next.active_kit_id = id;
  return next;
}

export function deleteKit(state, kitId) {
  const next = copyState(state);
  next.kits = next.kits.filter((k) => k.id !== kitId);
  if (next.active_kit_id === kitId) next.active_kit_id = next.kits.length ? next.kits[0].id : '';
  return next;
}

/** The file name a download gets (as the service names it, for the drag-out payload). */
export function downloadName(crumb) {
  let stem = String(crumb.name || '').trim().replace(/[<>:"/\\|?*\u0000-\u001f]+/g, ' ').replace(/\s+/g, ' ');
  stem = stem.replace(/^[ .]+|[ .]+$/g, '').slice(0, 80).replace(/[ .]+$/, '') || 'crumb';
  if (crumb.kind === 'midi') return stem + '.mid';
  if (/\.[A-Za-z0-9]{1,8}$/.test(stem)) return stem;
  const m = String(crumb.resolved_path || '').match(/(\.[A-Za-z0-9]{1,8})$/);
  return stem + (m ? m[1] : '.wav');
}

export function fileUrl(base, crumbId, token) {
  return base + '/api/crumbs/file?id=' + encodeURIComponent(crumbId) + (token ? '&t=' + encodeURIComponent(token) : '');
}

/** Chromium's DownloadURL drag format: "<type>:<file name>:<absolute URL>". */
export function dragPayload(crumb, base, token) {
  const type = crumb.kind === 'midi' ? 'audio/midi' : 'application/octet-stream';
  return type + ':' + downloadName(crumb) + ':' + fileUrl(base, crumb.id, token);
}

/** A line about an export's outcome. */
export function exportMessage(answer) {
  const n = answer.file_count || 0;
  const skipped = (answer.skipped || []).length;
  let text = 'Exported ' + n + ' file' + (n === 1 ? '' : 's') + ' to ' + answer.output_path;
  if (skipped) text += ' (' + skipped + ' skipped)';
  if (answer.fl_browser && !answer.fl_browser.registered) text += '. Add ' + answer.fl_browser.export_dir + " to FL Studio's browser to find it there.";
  return text;
}

const SKIP_TEXT = {
  not_in_index: 'no longer in the index',
  sample_missing: 'sample file missing',
  project_unreadable: 'project unreadable',
  midi_unavailable: 'pattern gone',
  sample_copy_failed: 'copy failed',
  too_many: 'more than 64 at once',
  crumb_not_found: 'no longer in the index',
  preview_unavailable: 'project unreadable',
  write_failed: 'could not be written',
};

export function skipText(reason) {
  return SKIP_TEXT[reason] || reason;
}
