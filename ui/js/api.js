// The service's API: every call carries the launch's token in X-Wrenly-Token; media URLs carry it as ?t=.

import { mediaUrl } from './audio_core.js';
import { rowsOfAnswer, completeRow } from './rows.js';
import { banner } from './ui.js';

export function token() {
  const m = document.cookie.match(/(?:^|;\s*)wrenly_token=([^;]*)/);
  return m ? decodeURIComponent(m[1]) : '';
}

export class ApiError extends Error {
  constructor(message, status, data) {
    super(message);
    this.status = status;
    this.data = data;
  }
}

function reloadForToken() {
  // A new launch has a new token: loading "/" hands out the new cookie. Never loop.
  let last = 0;
  try { last = Number(sessionStorage.getItem('wrenly.401')) || 0; } catch (e) { /* ignore */ }
  if (Date.now() - last < 15000) {
    banner('token', 'error', 'Wrenly refused this page’s access key. Close the window and start Wrenly again.');
    return;
  }
  try { sessionStorage.setItem('wrenly.401', String(Date.now())); } catch (e) { /* ignore */ }
  location.replace('/');
}

// The list's pages come packed when the page can unpack them (pack=gzip): a browser takes in a large
// answer's bytes far slower than it inflates them.
const CAN_UNPACK = typeof DecompressionStream === 'function';

async function answerText(res) {
  if (!CAN_UNPACK || !res.body || !(res.headers.get('Content-Type') || '').startsWith('application/gzip')) return res.text();
  // Decoded piece by piece as it inflates: quicker than collecting the bytes first.
  const reader = res.body.pipeThrough(new DecompressionStream('gzip')).getReader();
  const decoder = new TextDecoder();
  const parts = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(decoder.decode(value, { stream: true }));
  }
  parts.push(decoder.decode());
  return parts.join('');
}

async function send(path, body, o) {
  const init = { method: o.method || (body === undefined ? 'GET' : 'POST'), credentials: 'same-origin',
    headers: { 'X-Wrenly-Token': token() } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res = o.early ? await o.early : null;
  try {
    if (!res) res = await fetch(path, init);
  } catch (e) {
    throw new ApiError('Wrenly is not answering. Is it still running?', 0, null);
  }
  if (res.status === 401) {
    reloadForToken();
    throw new ApiError('unauthorized', 401, null);
  }
  const text = await answerText(res);
  let data = null;
  try { data = text ? JSON.parse(text) : null; } catch (e) { data = null; }
  if (!res.ok || (data && data.ok === false && !o.allowFail)) {
    const msg = (data && data.error) || (res.status === 404 ? 'This feature is not available in this build.' : 'Request failed (' + res.status + ')');
    throw new ApiError(msg, res.status, data);
  }
  return { data, headers: res.headers };
}

/** GET (no body) or POST (a body) to the API, or opts.method; answers the parsed JSON. */
export async function api(path, body, opts) {
  return (await send(path, body, opts || {})).data;
}

/** An answer first_page.js asked for as the page started, once, when it is the one asked now. */
function takeEarlyAnswer(path) {
  const early = window.wrenlyEarlyPages;
  if (!early || !early[path]) return null;
  const response = early[path];
  delete early[path];
  return response;
}

/** One page of the list: { rows, total, generation }. limit null: every row. */
export async function fetchBeatsPage(offset, limit, generation, force) {
  const q = ['view=list', 'form=table', 'offset=' + offset];
  if (limit !== null && limit !== undefined) q.push('limit=' + limit);
  if (generation !== null && generation !== undefined) q.push('gen=' + generation);
  if (force && !offset) q.push('force=1');
  if (CAN_UNPACK) q.push('pack=gzip');
  const path = '/api/beats?' + q.join('&');
  const { data, headers } = await send(path, undefined, { early: takeEarlyAnswer(path) });
  const rows = rowsOfAnswer(data);
  for (const r of rows) completeRow(r);
  const total = Number(headers.get('X-Wrenly-Total'));
  return { rows, total: Number.isFinite(total) && headers.has('X-Wrenly-Total') ? total : rows.length,
    generation: Number(headers.get('X-Wrenly-Generation')) || 0 };
}

export const audioUrl = (p) => mediaUrl('/api/audio', p, token());
export const imageUrl = (p) => mediaUrl('/api/image', p, token());
export const peaksPath = (p) => mediaUrl('/api/audio_peaks', p, token());
