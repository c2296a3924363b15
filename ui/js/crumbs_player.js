// The Crumbs preview player: a crumb's notes looped through Web Audio, sounded by its own sample
// (pitched from the channel's root note), a simple drum hit or a small synth; and the piano roll.

import { audioUrl } from './api.js';
import { noteSchedule, loopSeconds, midiToFreq, rollGeometry, isBlack, sampleRate, voiceOf, DRUM_CATEGORIES as DRUMS } from './crumbs_notes.js';

const LOOKAHEAD = 0.25; // seconds of notes scheduled ahead of the clock
const RING_MAX = 4;     // a sample left to ring stops after this many seconds
const buffers = new Map(); // sample path -> Promise<AudioBuffer|null>

let ctx = null;
let master = null;
let noise = null;
const playing = { id: null, sources: [], timer: 0, startAt: 0, loop: 0, raf: 0, onEnd: null };

function audio() {
  if (!ctx) {
    const C = window.AudioContext || window.webkitAudioContext;
    ctx = new C();
    master = ctx.createGain();
    master.gain.value = 0.7;
    master.connect(ctx.destination);
  }
  if (ctx.state === 'suspended') ctx.resume();
  return ctx;
}

function noiseBuffer() {
  if (!noise) {
    noise = ctx.createBuffer(1, ctx.sampleRate, ctx.sampleRate);
    const d = noise.getChannelData(0);
    for (let i = 0; i < d.length; i++) d[i] = Math.random() * 2 - 1;
  }
  return noise;
}

function loadSample(path) {
  if (!buffers.has(path)) {
    buffers.set(path, fetch(audioUrl(path), { credentials: 'same-origin' })
      .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error('status ' + r.status))))
      .then((b) => audio().decodeAudioData(b))
      .catch(() => null));
  }
  return buffers.get(path);
}

function track(node, stopAt) {
  playing.sources.push(node);
  node.onended = () => { const i = playing.sources.indexOf(node); if (i >= 0) playing.sources.splice(i, 1); };
  node.start(Math.max(ctx.currentTime, node._at || 0));
  node.stop(stopAt);
}

function envelope(at, peak, dur, release) {
  const g = ctx.createGain();
  g.gain.setValueAtTime(0.0001, at);
  g.gain.exponentialRampToValueAtTime(peak, at + 0.005);
  g.gain.setValueAtTime(peak, at + Math.max(0.005, dur));
  g.gain.exponentialRampToValueAtTime(0.0001, at + Math.max(0.005, dur) + release);
  g.connect(master);
  return g;
}

function synthNote(n, at, level) {
  const dur = n.ring ? 0.35 : Math.min(n.dur, 8);
  const g = envelope(at, 0.22 * level, dur, 0.09);
  const f = ctx.createBiquadFilter();
  f.type = 'lowpass';
  f.frequency.value = 2400;
  f.connect(g);
  for (const [type, detune] of [['sawtooth', -6], ['triangle', 5]]) {
    const o = ctx.createOscillator();
    o.type = type;
    o.frequency.value = midiToFreq(n.midi);
    o.detune.value = detune;
    o.connect(f);
    o._at = at;
    track(o, at + dur + 0.12);
  }
}

function drumHit(n, at, level, category) {
  const cut = n.ring ? Infinity : n.dur;
  if (category === 'kick' || category === '808') {
    const long = category === '808' ? 0.9 : 0.32;
    const len = Math.min(long, cut);
    const o = ctx.createOscillator();
    o.frequency.setValueAtTime(category === '808' ? midiToFreq(n.midi - 24) * 2 : 150, at);
    o.frequency.exponentialRampToValueAtTime(category === '808' ? midiToFreq(n.midi - 24) : 45, at + 0.08);
    o.connect(envelope(at, 0.9 * level, 0.01, len));
    o._at = at;
    track(o, at + len + 0.05);
    return;
  }
  const len = Math.min(category === 'hat' ? 0.06 : category === 'snare' ? 0.18 : 0.12, cut);
  const src = ctx.createBufferSource();
  src.buffer = noiseBuffer();
  const f = ctx.createBiquadFilter();
  f.type = category === 'hat' ? 'highpass' : 'bandpass';
  f.frequency.value = category === 'hat' ? 7000 : category === 'snare' ? 1800 : midiToFreq(n.midi) * 4;
  src.connect(f);
  f.connect(envelope(at, 0.5 * level, 0.005, len));
  src._at = at;
  track(src, at + len + 0.05);
}

function sampleNote(n, at, level, buffer, root) {
  const src = ctx.createBufferSource();
  src.buffer = buffer;
  src.playbackRate.value = sampleRate(n.midi, root);
  const g = ctx.createGain();
  g.gain.value = level;
  src.connect(g);
  g.connect(master);
  src._at = at;
  const natural = buffer.duration / src.playbackRate.value;
  track(src, at + Math.min(n.ring ? natural : n.dur, RING_MAX));
}

/** Stops whatever plays. */
export function stopCrumb() {
  clearTimeout(playing.timer);
  cancelAnimationFrame(playing.raf);
  for (const s of playing.sources.splice(0)) { try { s.stop(); } catch (e) { /* already stopped */ } }
  const end = playing.onEnd;
  playing.id = null;
  playing.onEnd = null;
  if (end) end();
}

export const playingId = () => playing.id;

/** Seconds into the loop of what plays now (null when nothing plays). */
export function playhead() {
  if (!playing.id || !ctx) return null;
  return ((ctx.currentTime - playing.startAt) % playing.loop + playing.loop) % playing.loop;
}

/** Loops a MIDI crumb's preview until stopped. onEnd runs when it stops. `channels` (optional, for
 *  patterns over several channels) maps a rack channel to the channel crumb that plays it, so every
 *  channel sounds with its own sample or voice. */
export async function playPreview(crumb, preview, onEnd, channels) {
  stopCrumb();
  audio();
  const voices = new Map();
  const voiceFor = async (ch) => {
    const own = crumb.scope === 'channel' ? crumb : (channels && channels.get(ch)) || { kind: 'midi', scope: 'pattern', category: crumb.category };
    const kind = voiceOf(own);
    const buffer = kind === 'sample' ? await loadSample(own.preview_path) : null;
    return { kind: buffer ? 'sample' : kind === 'sample' ? (DRUMS.has(own.category) ? 'drum' : 'synth') : kind, buffer, category: own.category };
  };
  for (const n of preview.notes || []) if (!voices.has(n.rack_channel)) voices.set(n.rack_channel, await voiceFor(n.rack_channel));
  const notes = noteSchedule(preview);
  const loop = loopSeconds(preview);
  playing.id = crumb.id;
  playing.onEnd = onEnd || null;
  playing.loop = loop;
  playing.startAt = ctx.currentTime + 0.06;
  let pass = 0;
  const schedulePass = () => {
    if (playing.id !== crumb.id) return;
    const base = playing.startAt + pass * loop;
    for (const n of notes) {
      const level = n.velocity / 127;
      const v = voices.get(n.channel);
      if (v.buffer) sampleNote(n, base + n.time, level, v.buffer, crumb.scope === 'channel' ? preview.root_note : 60);
      else if (v.kind === 'drum' || v.category === '808') drumHit(n, base + n.time, level, v.category);
      else synthNote(n, base + n.time, level);
    }
    pass += 1;
    const next = playing.startAt + pass * loop - LOOKAHEAD;
    playing.timer = setTimeout(schedulePass, Math.max(20, (next - ctx.currentTime) * 1000));
  };
  schedulePass();
}

/** Plays a sample file once (sample crumbs). */
export async function playSample(crumb, onEnd) {
  stopCrumb();
  audio();
  const buffer = await loadSample(crumb.resolved_path || crumb.source_path);
  if (!buffer) { if (onEnd) onEnd(); return false; }
  playing.id = crumb.id;
  playing.onEnd = onEnd || null;
  playing.loop = buffer.duration;
  playing.startAt = ctx.currentTime + 0.02;
  const src = ctx.createBufferSource();
  src.buffer = buffer;
  src.connect(master);
  src._at = playing.startAt;
  track(src, playing.startAt + buffer.duration);
  src.addEventListener('ended', () => { if (playing.id === crumb.id) stopCrumb(); });
  return true;
}

/** Draws the preview's notes on a canvas as a piano roll, with the playhead while it plays. */
export function drawRoll(canvas, preview, crumbId) {
  const dpr = window.devicePixelRatio || 1;
  const w = canvas.clientWidth || 520;
  const h = canvas.clientHeight || 200;
  canvas.width = Math.round(w * dpr);
  canvas.height = Math.round(h * dpr);
  const g = canvas.getContext('2d');
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  const geo = rollGeometry(preview, w, h);
  const paint = () => {
    g.clearRect(0, 0, w, h);
    g.fillStyle = '#13161c';
    g.fillRect(0, 0, w, h);
    for (let m = geo.lo; m <= geo.hi; m++) {
      if (!isBlack(m)) continue;
      g.fillStyle = '#0f1216';
      g.fillRect(0, (geo.hi - m) * geo.laneH, w, geo.laneH);
    }
    const ppq = preview.ppq || 96;
    for (let t = 0; t <= preview.loop_ticks; t += ppq) {
      g.fillStyle = t % (4 * ppq) === 0 ? '#3a4150' : '#232833';
      g.fillRect(Math.round((t / preview.loop_ticks) * w), 0, 1, h);
    }
    for (const r of geo.rects) {
      const light = 45 + Math.round((r.velocity / 127) * 20);
      g.fillStyle = 'hsl(' + ((36 + r.channel * 47) % 360) + ', 88%, ' + light + '%)';
      g.fillRect(r.x, r.y, r.w, r.h);
    }
    const at = playingId() === crumbId ? playhead() : null;
    if (at !== null) {
      g.fillStyle = '#ffffff';
      g.fillRect(Math.round((at / playing.loop) * w), 0, 2, h);
    }
  };
  cancelAnimationFrame(playing.raf);
  const frame = () => {
    paint();
    if (playingId() === crumbId && canvas.isConnected) playing.raf = requestAnimationFrame(frame);
  };
  frame();
  return frame;
}
