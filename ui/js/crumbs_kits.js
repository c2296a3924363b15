// Kits, downloads and corrections in the Crumbs browser: drag a crumb out (or download it), copy it
// for FL Studio, add it to a kit, hide it or give it another category; the kits panel beside the
// list (new, rename, delete, remove items, export with a free name offered when the name exists).
// Plugs into the browser's hook points (crumbs.js); the logic without a page is crumbs_kits_core.js.

import { api, token } from './api.js';
import { $, esc, toast, fail, askForm, confirmBox } from './ui.js';
import { CATEGORIES } from './crumbs_notes.js';
import { identityOf, kitById, addToKit, removeFromKit, renameKit, newKit, deleteKit, fileUrl, dragPayload, exportMessage, skipText } from './crumbs_kits_core.js';

const K = { state: null, side: null };

// ------------------------------------------------------------------ service
async function loadKits() {
  K.state = await api('/api/crumbs/kits');
  return K.state;
}

async function storeKits(next) {
  K.state = await api('/api/crumbs/kits', next, { method: 'PUT' });
  renderPanel();
  return K.state;
}

const activeKit = () => (K.state ? kitById(K.state, K.state.active_kit_id) : null);

// ------------------------------------------------------------------ crumb actions
function download(crumb) {
  const a = document.createElement('a');
  a.href = fileUrl('', crumb.id, token());
  a.download = '';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

async function stageForFl(crumbs) {
  try {
    const r = await api('/api/crumbs/stage', { ids: crumbs.map((c) => c.id), clipboard: true });
    const n = r.paths.length;
    toast(r.clipboard ? 'Copied ' + n + ' file' + (n === 1 ? '' : 's') + ': paste into FL Studio’s browser or playlist.'
      : 'Saved ' + n + ' file' + (n === 1 ? '' : 's') + ' in ' + r.folder + '. Drag them into FL Studio from there.', 'success');
  } catch (e) {
    const why = e.data && e.data.skipped && e.data.skipped.length ? ': ' + skipText(e.data.skipped[0].reason) : '';
    toast('Nothing could be copied' + why + '.', 'error');
  }
}

async function addCrumbs(crumbs) {
  try {
    if (!K.state) await loadKits();
    const kit = activeKit();
    const { state, added } = addToKit(K.state, kit.id, crumbs);
    if (!added) { toast('Already in “' + kit.name + '”.', 'info'); return; }
    await storeKits(state);
    toast('Added to “' + kit.name + '”.', 'success');
  } catch (e) {
    fail(e);
  }
}

async function override(crumb, change, message, browser) {
  try {
    await api('/api/crumbs/override', Object.assign({ items: [identityOf(crumb)] }, change));
    toast(message, 'success');
    // The rows come back with the new flags; the detail pane shows the selected one again.
    await browser.reload();
    browser.rerender();
  } catch (e) {
    fail(e);
  }
}

function rowActions(c) {
  const label = esc(c.name);
  return '<button type="button" class="btn icon small ghost ck-drag" draggable="true" data-crumb-drag="' + c.id + '" data-crumb-action="download" ' +
    'title="Drag into FL Studio, or click to download" aria-label="Download ' + label + '">⇩</button>' +
    '<button type="button" class="btn icon small ghost" data-crumb-action="kit-add" title="Add to the kit" aria-label="Add ' + label + ' to the kit">+</button>';
}

function detailActions(c) {
  const playable = c.kind === 'midi' || c.exists_on_disk;
  const cats = CATEGORIES.map((k) => '<option value="' + k + '"' + (k === c.category ? ' selected' : '') + '>' + (k === 'fx' ? 'FX' : k[0].toUpperCase() + k.slice(1)) + '</option>').join('');
  return '<button type="button" class="btn small ck-drag" draggable="true" data-crumb-drag="' + c.id + '" data-crumb-action="download"' + (playable ? '' : ' disabled') + '>⇩ ' + (c.kind === 'midi' ? 'MIDI' : 'Sample') + '</button>' +
    '<button type="button" class="btn small" data-crumb-action="stage"' + (playable ? '' : ' disabled') + ' title="Copy the file for pasting into FL Studio">Copy for FL Studio</button>' +
    '<button type="button" class="btn small" data-crumb-action="kit-add">Add to kit</button>' +
    '<button type="button" class="btn small ghost" data-crumb-action="hide">' + (c.hidden ? 'Unhide' : 'Hide') + '</button>' +
    '<label class="small ck-cat">Category <select data-ck-category="' + c.id + '" aria-label="Category of ' + esc(c.name) + '">' + cats + '</select></label>' +
    (c.category_src === 'user' ? '<button type="button" class="btn small ghost" data-crumb-action="category-auto" title="Back to ' + esc(c.auto_category) + '">Undo category</button>' : '');
}

function onAction(action, crumb, button, browser) {
  if (!crumb) return false;
  const handlers = {
    download: () => download(crumb),
    stage: () => stageForFl([crumb]),
    'kit-add': () => addCrumbs([crumb]),
    hide: () => override(crumb, { hidden: !crumb.hidden }, crumb.hidden ? 'Shown again.' : 'Hidden. Tick “Hidden only” to find it.', browser),
    'category-auto': () => override(crumb, { category: '' }, 'Category back to ' + crumb.auto_category + '.', browser),
  };
  if (!handlers[action]) return false;
  button.blur();
  handlers[action]();
  return true;
}

// ------------------------------------------------------------------ kits panel
function itemLabel(item) {
  if (item.crumb) return { name: item.crumb.name, sub: item.crumb.project_name };
  const file = String(item.resolved_path || '').split(/[\\/]/).pop();
  const project = String(item.project_key || '').split(/[\\/]/).pop();
  return { name: item.kind === 'sample' ? file : 'Pattern ' + item.pattern_iid, sub: project + ' · no longer in the index' };
}

function panelHtml() {
  const st = K.state;
  if (!st) return '<h3 class="ck-title">Kits</h3><p class="muted small">Loading…</p>';
  const kit = activeKit();
  const options = st.kits.map((k) => '<option value="' + esc(k.id) + '"' + (k.id === kit.id ? ' selected' : '') + '>' + esc(k.name) + ' (' + k.items.length + ')</option>').join('');
  const items = kit.items.map((it, i) => {
    const l = itemLabel(it);
    return '<li class="ck-item' + (it.available ? '' : ' missing') + '"><span class="ck-item-name"><strong>' + esc(l.name) + '</strong><span class="muted small">' + esc(l.sub || '') + '</span></span>' +
      '<button type="button" class="btn icon small ghost" data-ck-remove="' + i + '" aria-label="Remove ' + esc(l.name) + ' from the kit">×</button></li>';
  }).join('');
  return '<h3 class="ck-title">Kits</h3>' +
    '<div class="ck-head"><select id="ck-kit" aria-label="Kit">' + options + '</select></div>' +
    '<div class="ck-tools"><button type="button" class="btn small" id="ck-new">New</button><button type="button" class="btn small" id="ck-rename">Rename</button>' +
    '<button type="button" class="btn small ghost" id="ck-delete">Delete</button></div>' +
    (items ? '<ul class="ck-items" id="ck-items" aria-label="Crumbs in ' + esc(kit.name) + '">' + items + '</ul>'
      : '<p class="muted small ck-empty">Empty. Add crumbs with +.</p>') +
    '<button type="button" class="btn primary small" id="ck-export"' + (kit.items.length ? '' : ' disabled') + '>Export kit…</button>';
}

function renderPanel() {
  if (K.side) K.side.innerHTML = panelHtml();
}

async function panelClick(ev) {
  const b = ev.target.closest('button');
  if (!b || !K.state) return;
  const kit = activeKit();
  try {
    if (b.dataset.ckRemove !== undefined) {
      await storeKits(removeFromKit(K.state, kit.id, kit.items[Number(b.dataset.ckRemove)]));
    } else if (b.id === 'ck-new') {
      const v = await askForm({ title: 'New kit', fields: [{ name: 'name', label: 'Name', value: '' }], submit: 'Create' });
      if (v) await storeKits(newKit(K.state, v.name));
    } else if (b.id === 'ck-rename') {
      const v = await askForm({ title: 'Rename kit', fields: [{ name: 'name', label: 'Name', value: kit.name }], submit: 'Rename' });
      if (v) await storeKits(renameKit(K.state, kit.id, v.name));
    } else if (b.id === 'ck-delete') {
      if (await confirmBox('Delete “' + kit.name + '”?', 'The kit goes; its crumbs stay in your projects.', 'Delete')) await storeKits(deleteKit(K.state, kit.id));
    } else if (b.id === 'ck-export') {
      await exportKit(kit);
    }
  } catch (e) {
    fail(e);
  }
}

async function panelChange(ev) {
  if (ev.target.id !== 'ck-kit' || !K.state) return;
  try {
    await storeKits(Object.assign({}, K.state, { active_kit_id: ev.target.value }));
  } catch (e) {
    fail(e);
  }
}

function sidePanel(container) {
  K.side = container;
  container.innerHTML = '<section class="ck-panel" aria-label="Kits"></section>';
  K.side = $('.ck-panel', container);
  K.side.addEventListener('click', panelClick);
  K.side.addEventListener('change', panelChange);
  renderPanel();
  loadKits().then(renderPanel).catch(fail);
  return true;
}

// ------------------------------------------------------------------ export
async function exportKit(kit) {
  const fl = await api('/api/crumbs/fl_browser');
  const v = await askForm({
    title: 'Export “' + kit.name + '”',
    text: 'A folder with the MIDI files, the samples, manifest.json and SOURCES.txt.',
    fields: [{ name: 'name', label: 'Pack name', value: kit.name },
      { name: 'output_dir', label: 'Folder', value: '', placeholder: fl.export_dir, browse: 'folder',
        hint: 'Empty: ' + fl.export_dir + (fl.registered ? ' (listed in FL Studio’s browser).' : '.') }],
    submit: 'Export',
  });
  if (!v) return;
  await sendExport(kit, v.name, v.output_dir.trim());
}

async function sendExport(kit, name, outputDir) {
  try {
    const r = await api('/api/crumbs/export', { kit_id: kit.id, name, output_dir: outputDir, target: outputDir ? 'folder' : 'fl_browser' });
    toast(exportMessage(r), 'success', { ms: 8000 });
  } catch (e) {
    const d = e.data || {};
    if (d.code === 'name_exists' && d.suggested_name) {
      if (await confirmBox('“' + name + '” already exists', d.error + ' Export as “' + d.suggested_name + '” instead?', 'Export as “' + d.suggested_name + '”')) {
        await sendExport(kit, d.suggested_name, outputDir);
      }
    } else if (d.skipped && d.skipped.length) {
      toast('Nothing to export: ' + d.skipped.map((s) => (s.name || s.project || 'crumb') + ' (' + skipText(s.reason) + ')').slice(0, 3).join(', ') + '.', 'error');
    } else {
      fail(e);
    }
  }
}

// ------------------------------------------------------------------ drag-out and category
function onDragStart(ev, browser) {
  const el = ev.target.closest && ev.target.closest('[data-crumb-drag]');
  if (!el) return;
  const crumb = browser.items().find((c) => c.id === Number(el.dataset.crumbDrag));
  if (!crumb) return;
  ev.dataTransfer.effectAllowed = 'copy';
  ev.dataTransfer.setData('DownloadURL', dragPayload(crumb, location.origin, token()));
  ev.dataTransfer.setData('text/uri-list', location.origin + fileUrl('', crumb.id, token()));
}

function onCategory(ev, browser) {
  const sel = ev.target.closest && ev.target.closest('select[data-ck-category]');
  if (!sel) return;
  const crumb = browser.items().find((c) => c.id === Number(sel.dataset.ckCategory));
  if (crumb) override(crumb, { category: sel.value }, 'Category set to ' + sel.value + '.', browser);
}

/** Adds kits, downloads and corrections to the Crumbs browser. */
export function installCrumbKits(hooks, browser) {
  hooks.rowActions.push(rowActions);
  hooks.detailActions.push(detailActions);
  hooks.sidePanels.push(sidePanel);
  hooks.onAction.push((action, crumb, button) => onAction(action, crumb, button, browser));
  document.addEventListener('dragstart', (ev) => onDragStart(ev, browser));
  document.addEventListener('change', (ev) => onCategory(ev, browser));
}

/** The kits as last loaded (tests read it). */
export const crumbKitsState = K;
