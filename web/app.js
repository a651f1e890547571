// The page: songs in, the module's answers out (qmu_web.js: the converter,
// the describer and the renderer of the command-line tools). Every song is
// read, converted and rendered here in the browser; nothing is sent anywhere.
'use strict';

const SIZE_LIMIT = 16 * 1024 * 1024;  // bytes a song may have
const RATE = 44100;                   // frames per second of the audio
const MAX_SECONDS = 600;              // the longest audio the page renders
const TICKS_PER_SECOND = 74;          // a tick is 500000/37 us
const CHANNEL_COLOURS = [
  '#d73027', '#4575b4', '#1a9850', '#984ea3', '#ff7f00', '#a6761d', '#e7298a', '#66a61e',
  '#1b9e77', '#7570b3', '#e6ab02', '#386cb0', '#f0027f', '#bf5b17', '#666666', '#00a0b0',
];

const $ = (id) => document.getElementById(id);

// The module's calls on a song's bytes, copied into its memory for the
// call (qmu_web.cpp says what each answers).
const qmu = {
  module: null,
  call(name, bytes, ...rest) {
    const m = this.module;
    const at = m._malloc(Math.max(bytes.length, 1));
    try {
      m.HEAPU8.set(bytes, at);
      return m[name](at, bytes.length, ...rest);
    } finally {
      m._free(at);
    }
  },
  isQmu(bytes) { return this.call('isQmu', bytes); },
  convert(bytes) { return this.call('convert', bytes); },
  describe(bytes, name) { return this.call('describe', bytes, name); },
  notes(bytes, maxSeconds) { return this.call('notes', bytes, maxSeconds); },
  render(bytes, rate, maxSeconds) { return this.call('render', bytes, rate, maxSeconds); },
};

const page = {
  songs: [],       // {name, bytes}
  current: null,   // the song shown: {name, bytes, midi, render, notes, info, ...}
  audio: null,     // {context, buffer, source, startedAt, offset}
  urls: [],        // object URLs of the current song's downloads
};

// ---- text helpers ----

// The converter's output name: a final ".qmu" (any case) becomes ".mid",
// otherwise ".mid" is appended.
function outputName(name, ext) {
  return (/\.qmu$/i.test(name) ? name.slice(0, -4) : name) + ext;
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
function noteName(n) {
  if (n === null || n < 0) return '–';
  return n + ' (' + NOTE_NAMES[n % 12] + (Math.floor(n / 12) - 1) + ')';
}

// ---- errors and status ----

function showError(line) {
  const e = $('error');
  e.textContent = line;
  e.hidden = false;
}

function clearError() {
  $('error').hidden = true;
  $('error').textContent = '';
}

function setStatus(text) { $('status').textContent = text; }

// ---- loading songs ----

// The one line that says why a file is not taken, or null when it is.
function refusal(name, bytes) {
  if (bytes.length === 0) return 'File ' + name + ' is empty.';
  if (bytes.length > SIZE_LIMIT) return 'File ' + name + ' is larger than 16 MiB, the page\'s limit.';
  if (!qmu.isQmu(bytes))
    return 'File ' + name + ' is not a QMU.';
  return null;
}

async function takeFiles(files) {
  if (!qmu.module || files.length === 0) return;
  clearError();
  const refused = [];
  let first = null;
  for (const file of files) {
    if (file.size > SIZE_LIMIT) {
      refused.push(refusal(file.name, {length: file.size}));
      continue;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    const why = refusal(file.name, bytes);
    if (why) {
      refused.push(why);
      continue;
    }
    page.songs.push({name: file.name, bytes});
    if (first === null) first = page.songs.length - 1;
  }
  if (refused.length > 0)
    showError(refused[0] + (refused.length > 1 ? ' (and ' + (refused.length - 1) + ' more files not taken)' : ''));
  updatePicker();
  if (first !== null) await showSong(first);
}

function updatePicker() {
  const list = $('song-list');
  list.textContent = '';
  page.songs.forEach((s, i) => {
    const o = document.createElement('option');
    o.value = String(i);
    o.textContent = s.name;
    list.appendChild(o);
  });
  if (page.current) list.value = String(page.current.index);  // the song shown stays chosen
  $('picker').hidden = page.songs.length < 2;
}

// ---- one song ----

function download(link, bytes, type, name) {
  const url = URL.createObjectURL(new Blob([bytes], {type}));
  page.urls.push(url);
  link.href = url;
  link.download = name;
}

// Lets the browser draw what changed before a long piece of work.
const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

// Shows the song: a long one (one that the converter cuts, say) takes a
// second or two, so the page says so first. A song the module cannot
// finish (the browser's memory) gives one line, and the song shown stays.
async function showSong(index) {
  const song = page.songs[index];
  setStatus('Working on ' + song.name + '…');
  await nextPaint();
  try {
    present(index);
  } catch (err) {
    showError('File ' + song.name + ' could not be shown: ' + (err && err.message || err));
    setStatus(page.current ? 'Showing ' + page.current.song.name + '.' : 'Ready.');
  }
}

// All the work first, then the page changes: a failure leaves it as it was.
function present(index) {
  const song = page.songs[index];
  let t = performance.now();
  const conversion = qmu.convert(song.bytes);
  const convertMs = performance.now() - t;
  const info = qmu.describe(song.bytes, song.name);
  const roll = qmu.notes(song.bytes, MAX_SECONDS);
  t = performance.now();
  const render = qmu.render(song.bytes, RATE, MAX_SECONDS);
  const renderMs = performance.now() - t;
  const json = JSON.parse(info.json);
  const wav = wavFile(render.samples, RATE);

  stopAudio();
  for (const url of page.urls) URL.revokeObjectURL(url);
  page.urls = [];
  page.current = {index, song, conversion, info, json, roll, render, convertMs, renderMs};
  $('song-list').value = String(index);

  $('song').hidden = false;
  $('song-name').textContent = song.name;
  const endings = {end: 'ends at the end of the stream', stop: 'stops at a jump with count 254',
                   cut: 'is cut at input offset ' + json.cut_offset + ', as qmu2mid cuts it'};
  $('summary').textContent = 'Plays ' + json.seconds.toFixed(3) + ' s (' + json.ticks + ' ticks), then ' +
      endings[json.ending] + '; ' + json.size + ' bytes, ' + json.midi_events + ' MIDI events.';

  download($('midi-download'), conversion.midi, 'audio/midi', outputName(song.name, '.mid'));
  $('midi-download').textContent = 'Download ' + outputName(song.name, '.mid');
  $('midi-info').textContent = conversion.midi.length + ' bytes, converted in ' + convertMs.toFixed(1) + ' ms' +
      (conversion.outcome === 'cut' ? '; the song would play for ever, so it is cut where qmu2mid cuts it' : '');

  const seconds = render.samples.length / 2 / RATE;
  download($('wav-download'), wav, 'audio/wav', outputName(song.name, '.wav'));
  $('wav-download').textContent = 'Download ' + outputName(song.name, '.wav');
  $('render-info').textContent = seconds.toFixed(2) + ' s of 16-bit stereo at ' + RATE + ' Hz, rendered in ' +
      renderMs.toFixed(0) + ' ms (' + (seconds * 1000 / Math.max(renderMs, 0.1)).toFixed(0) + '× real time)' +
      (render.truncated ? '; only the first ' + MAX_SECONDS / 60 + ' minutes are rendered' : '') +
      (render.clampedNotes > 0 ? '; ' + render.clampedNotes + ' notes above the chip\'s range play at its highest pitch' : '');
  const loopNote = $('loop-note');
  loopNote.hidden = !json.loops_forever;
  loopNote.textContent = json.loops_forever
    ? 'This song loops for ever in the game; here it plays once through the loop, as the MIDI file has it.' : '';

  $('position').max = String(seconds);
  $('position').value = '0';
  showTime(0);
  fillTables(json, info.text);
  $('qmuinfo-text').textContent = info.text;
  $('qmuinfo-json').textContent = info.json;
  drawRollBase();
  drawPosition(0);
  setStatus('Showing ' + song.name + '.');
}

function cell(row, text) {
  const td = document.createElement('td');
  td.textContent = text;
  row.appendChild(td);
}

function fillTables(json, text) {
  const channels = $('channels').tBodies[0];
  channels.textContent = '';
  for (const c of json.channels) {
    const tr = channels.insertRow();
    cell(tr, String(c.channel));
    cell(tr, String(c.notes));
    cell(tr, noteName(c.lowest));
    cell(tr, noteName(c.highest));
  }
  const voices = $('voices').tBodies[0];
  voices.textContent = '';
  for (const v of json.voices) {
    const tr = voices.insertRow();
    cell(tr, v.bytes);
    cell(tr, v.bank === null ? 'not in the banks' : v.bank);
    cell(tr, v.row === null ? '–' : String(v.row));
    cell(tr, v.name === null ? '–' : v.name);
    cell(tr, String(v.program));
    cell(tr, String(v.uses));
    cell(tr, v.channels.join(', '));
  }
  // The rows qmuinfo prints for voices in neither bank, ready to paste.
  const marker = 'voices not in the banks, as bank rows:\n';
  const at = text.indexOf(marker);
  $('rows-box').hidden = at < 0;
  $('bank-rows').textContent = at < 0 ? '' : text.slice(at + marker.length).replace(/\n$/, '');
  $('copy-status').textContent = '';
}

// ---- audio ----

// A WAV file: the RIFF header, then the samples as they are in memory (every
// browser's typed arrays are little-endian, as WAV is).
function wavFile(samples, rate) {
  const data = samples.length * 2;
  const file = new ArrayBuffer(44 + data);
  const out = new DataView(file);
  const text = (at, s) => { for (let i = 0; i < s.length; i++) out.setUint8(at + i, s.charCodeAt(i)); };
  text(0, 'RIFF'); out.setUint32(4, 36 + data, true); text(8, 'WAVE');
  text(12, 'fmt '); out.setUint32(16, 16, true); out.setUint16(20, 1, true); out.setUint16(22, 2, true);
  out.setUint32(24, rate, true); out.setUint32(28, rate * 4, true); out.setUint16(32, 4, true);
  out.setUint16(34, 16, true); text(36, 'data'); out.setUint32(40, data, true);
  new Int16Array(file, 44).set(samples);
  return file;
}

function audioBuffer(context, samples) {
  const frames = samples.length / 2;
  const buffer = context.createBuffer(2, Math.max(frames, 1), RATE);
  const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
  for (let i = 0; i < frames; i++) {
    left[i] = samples[2 * i] / 32768;
    right[i] = samples[2 * i + 1] / 32768;
  }
  return buffer;
}

function position() {
  const a = page.audio;
  if (!a) return Number($('position').value);
  return a.source ? a.offset + (a.context.currentTime - a.startedAt) : a.offset;
}

function play() {
  if (!page.current) return;
  if (!page.audio) {
    const context = new AudioContext({sampleRate: RATE});
    page.audio = {context, buffer: audioBuffer(context, page.current.render.samples), source: null,
                  startedAt: 0, offset: Number($('position').value)};
  }
  const a = page.audio;
  if (a.source) return;
  if (a.offset >= a.buffer.duration) a.offset = 0;
  a.context.resume();
  a.source = a.context.createBufferSource();
  a.source.buffer = a.buffer;
  a.source.connect(a.context.destination);
  a.source.onended = () => { if (a.source && position() >= a.buffer.duration - 0.05) stopAudio(); };
  a.startedAt = a.context.currentTime;
  a.source.start(0, a.offset);
  setButtons(true);
  requestAnimationFrame(tick);
}

function pause() {
  const a = page.audio;
  if (!a || !a.source) return;
  a.offset = position();
  a.source.onended = null;
  a.source.stop();
  a.source = null;
  setButtons(false);
}

function stopAudio() {
  const a = page.audio;
  if (a) {
    if (a.source) { a.source.onended = null; a.source.stop(); }
    a.context.close();
  }
  page.audio = null;
  $('position').value = '0';
  showTime(0);
  drawPosition(0);
  setButtons(false);
}

function seek() {
  const at = Number($('position').value);
  const a = page.audio;
  if (a) {
    const playing = !!a.source;
    if (playing) pause();
    a.offset = at;
    if (playing) play();
  }
  showTime(at);
  drawPosition(at);
}

function setButtons(playing) {
  $('play').disabled = playing;
  $('pause').disabled = !playing;
  $('stop').disabled = !page.audio;
}

function showTime(at) {
  const total = page.current ? page.current.render.samples.length / 2 / RATE : 0;
  $('time').textContent = clock(at) + ' / ' + clock(total);
}

function tick() {
  const a = page.audio;
  if (!a || !a.source) return;
  const at = Math.min(position(), a.buffer.duration);
  $('position').value = String(at);
  showTime(at);
  drawPosition(at);
  requestAnimationFrame(tick);
}

// ---- the piano roll ----

// The roll's geometry: time across, notes up, over the song's range.
function rollGeometry() {
  const c = page.current;
  const canvas = $('roll');
  const notes = c.roll.notes;
  let low = 127, high = 0;
  for (let i = 0; i < notes.length; i += 4) {
    low = Math.min(low, notes[i + 1]);
    high = Math.max(high, notes[i + 1]);
  }
  if (low > high) low = 48, high = 72;
  low = Math.max(0, low - 2);
  high = high + 2;
  // The audio's span: a song cut for playing too long is drawn as far as it
  // is heard.
  const seconds = Math.max(c.render.samples.length / 2 / RATE, 0.001);
  return {canvas, low, high, seconds,
          x: (sec) => sec / seconds * canvas.width,
          y: (note) => canvas.height - (note - low + 1) / (high - low + 1) * canvas.height,
          rowHeight: canvas.height / (high - low + 1)};
}

function drawRollBase() {
  const g = rollGeometry();
  const base = document.createElement('canvas');
  base.width = g.canvas.width;
  base.height = g.canvas.height;
  const ctx = base.getContext('2d');
  ctx.fillStyle = '#fbfbf8';
  ctx.fillRect(0, 0, base.width, base.height);
  ctx.fillStyle = '#ecebe4';
  for (let n = g.low; n <= g.high; n++)
    if (n % 12 === 0) ctx.fillRect(0, g.y(n), base.width, 1);
  const notes = page.current.roll.notes;
  const used = new Set();
  for (let i = 0; i < notes.length; i += 4) {
    const chan = notes[i], note = notes[i + 1];
    const from = notes[i + 2] / TICKS_PER_SECOND, to = notes[i + 3] / TICKS_PER_SECOND;
    if (from > g.seconds) break;  // in the order played
    used.add(chan);
    ctx.fillStyle = CHANNEL_COLOURS[chan];
    ctx.fillRect(g.x(from), g.y(note), Math.max(g.x(to) - g.x(from), 2), Math.max(g.rowHeight, 2));
  }
  page.current.rollBase = base;
  const legend = $('roll-legend');
  legend.textContent = '';
  for (const chan of [...used].sort((a, b) => a - b)) {
    const item = document.createElement('span');
    item.className = 'legend-item';
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = CHANNEL_COLOURS[chan];
    item.append(swatch, 'channel ' + chan);
    legend.appendChild(item);
  }
  legend.prepend(clock(0) + ' to ' + clock(g.seconds) + ' across, notes ' + g.low + ' to ' + g.high + ' up: ');
}

function drawPosition(at) {
  if (!page.current || !page.current.rollBase) return;
  const g = rollGeometry();
  const ctx = g.canvas.getContext('2d');
  ctx.drawImage(page.current.rollBase, 0, 0);
  ctx.fillStyle = '#000';
  ctx.fillRect(Math.min(g.x(at), g.canvas.width - 2), 0, 2, g.canvas.height);
}

// ---- wiring ----

function wire() {
  $('file-input').addEventListener('change', (e) => takeFiles([...e.target.files]));
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    takeFiles([...e.dataTransfer.files]);
  });
  // Files dropped beside the drop zone are taken too, not opened by the browser.
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => { e.preventDefault(); takeFiles([...e.dataTransfer.files]); });
  $('song-list').addEventListener('change', (e) => showSong(Number(e.target.value)));
  $('play').addEventListener('click', play);
  $('pause').addEventListener('click', pause);
  $('stop').addEventListener('click', stopAudio);
  $('position').addEventListener('input', seek);
  $('copy-rows').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText($('bank-rows').textContent);
      $('copy-status').textContent = 'Copied.';
    } catch (err) {
      $('copy-status').textContent = 'The browser refused the clipboard: select the rows and copy them.';
    }
  });
}

wire();
createQmuModule().then((m) => {
  qmu.module = m;
  setStatus('Ready: drop or choose a .qmu file.');
  document.body.dataset.ready = 'yes';
}, (err) => showError('The converter could not be loaded: ' + err));
