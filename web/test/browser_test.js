// The page in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core. Serves the built site on 127.0.0.1, loads the page and
// checks what a person gets from it against the native tools:
//   - the example and 20 random songs through the file input: every MIDI
//     download byte for byte as qmu2mid writes it, the description as
//     qmuinfo and qmuinfo --json print it;
//   - the audio: the example's WAV as long as its MIDI file plays (plus the
//     release), and songs of pure tones heard at their pitch (within 1 %,
//     by a Fourier transform) and starting within 2 ms of their MIDI events;
//   - a file that is not a QMU, an empty one and one past the size limit:
//     one line each, and the song shown stays; a song dropped on the page;
//   - play, pause and stop moving the position bar and the roll's marker;
//   - the piano roll drawn, with notes where the song has them, in a
//     screenshot saved as build-web/page.png; labels on every control; no
//     sideways scrolling at a phone's width; nothing asked of other hosts.
// Then prints the speed figures: a 5 MB song converted in the page beside
// the native converter, and the page's rendering speed. These are figures,
// not checks.
//
//   node web/test/browser_test.js <site folder> <native build folder>
'use strict';

const assert = require('assert/strict');
const {execFileSync, spawnSync} = require('child_process');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');
const songs = require('./songs');

const [siteDir, nativeDir] = process.argv.slice(2);
if (!siteDir || !nativeDir) {
  console.error('usage: node browser_test.js <site folder> <native build folder>');
  process.exit(2);
}
const qmu2mid = path.resolve(nativeDir, 'qmu2mid');
const qmuinfo = path.resolve(nativeDir, 'qmuinfo');
const RATE = 44100;

// ---- the results, in the plain closing form ----

let passed = 0, failed = 0;
async function check(name, body) {
  const start = Date.now();
  try {
    await body();
    passed++;
    console.log('ok     ' + name + ' (' + ((Date.now() - start) / 1000).toFixed(1) + ' s)');
  } catch (err) {
    failed++;
    console.log('FAILED ' + name + '\n       ' + String(err && err.stack || err).split('\n').join('\n       '));
  }
}

// ---- the site, served here ----

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
               '.wasm': 'application/wasm', '.txt': 'text/plain', '.png': 'image/png'};
function serve(root) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const file = path.join(root, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
    const name = file.endsWith(path.sep) ? path.join(file, 'index.html') : file;
    fs.readFile(name, (err, data) => {
      if (err) {
        res.writeHead(404);
        res.end();
        return;
      }
      res.writeHead(200, {'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream'});
      res.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// ---- the browser ----

function findChromium() {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('chromium is not on PATH (apt-get install chromium)');
}

async function launch(profile) {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--user-data-dir=' + profile];
  // Chromium refuses to run as root inside its sandbox.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({executablePath: findChromium(), headless: true, args});
}

// ---- the native tools ----

function nativeMidi(dir, name) {
  const out = path.join(dir, 'native-' + name + '.mid');
  execFileSync(qmu2mid, [name, out], {cwd: dir});
  return fs.readFileSync(out);
}

function nativeInfo(dir, name, json) {
  return execFileSync(qmuinfo, json ? ['--json', name] : [name], {cwd: dir}).toString();
}

// The ticks of a MIDI file's note-ons and of its End of Track.
function midiTimes(bytes) {
  let at = 14 + 8, tick = 0, status = 0;
  const noteOns = [];
  let end = 0;
  const vlq = () => {
    let v = 0, b;
    do { b = bytes[at++]; v = (v << 7) | (b & 0x7f); } while (b & 0x80);
    return v;
  };
  while (at < bytes.length) {
    tick += vlq();
    if (bytes[at] & 0x80) status = bytes[at++];
    if (status === 0xff) {
      const type = bytes[at++];
      const len = vlq();
      at += len;
      if (type === 0x2f) { end = tick; break; }
    } else if ((status & 0xf0) === 0xc0 || (status & 0xf0) === 0xd0) {
      at += 1;
    } else {
      if ((status & 0xf0) === 0x90 && bytes[at + 1] > 0) noteOns.push(tick);
      at += 2;
    }
  }
  return {noteOns, end};
}
const secondsOfTick = (tick) => tick * 500000 / 37 / 1e6;
const tickFrame = (tick, rate) => Math.floor(tick * rate / 74);

// ---- the sound ----

function wavSamples(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  assert.equal(bytes.subarray(0, 4).toString(), 'RIFF');
  assert.equal(bytes.subarray(8, 16).toString(), 'WAVEfmt ');
  assert.equal(v.getUint16(22, true), 2, 'stereo');
  assert.equal(v.getUint32(24, true), RATE);
  assert.equal(v.getUint16(34, true), 16, '16 bits');
  assert.equal(bytes.subarray(36, 40).toString(), 'data');
  const n = v.getUint32(40, true) / 2;
  assert.equal(44 + 2 * n, bytes.length);
  return new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + 44 + 2 * n));
}

// The frequency of the strongest component between 20 Hz and the Nyquist
// frequency of the Hann-windowed left channel: the strongest bin of a
// transform of the whole stretch, refined to 0.01 % around it.
function dominantFrequency(samples, from, n, rate) {
  const x = new Float64Array(n);
  for (let i = 0; i < n; i++) x[i] = samples[2 * (from + i)] * (0.5 - 0.5 * Math.cos(2 * Math.PI * i / (n - 1)));
  const magnitude = (hz) => {
    let re = 0, im = 0;
    const w = 2 * Math.PI * hz / rate;
    for (let i = 0; i < n; i++) { re += x[i] * Math.cos(w * i); im -= x[i] * Math.sin(w * i); }
    return Math.hypot(re, im);
  };
  // Bins of a 4096-point view first (cheap), then the refinement.
  let best = 20, bestMag = 0;
  for (let hz = 20; hz < rate / 2; hz *= 1.005) {
    const m = magnitude(hz);
    if (m > bestMag) bestMag = m, best = hz;
  }
  let lo = best / 1.005, hi = best * 1.005;
  while (hi / lo > 1.0001) {
    const a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
    if (magnitude(a) < magnitude(b)) lo = a; else hi = b;
  }
  return (lo + hi) / 2;
}

// Frames where the sound rises from silence: the first frame above `level`
// after at least `quiet` frames at or below it.
function onsets(samples, level, quiet) {
  const at = [];
  let still = quiet;
  for (let i = 0; i < samples.length / 2; i++) {
    const v = Math.max(Math.abs(samples[2 * i]), Math.abs(samples[2 * i + 1]));
    if (v > level) {
      if (still >= quiet) at.push(i);
      still = 0;
    } else {
      still++;
    }
  }
  return at;
}
const noteHz = (n) => 440 * Math.pow(2, (n - 69) / 12);

// ---- the page ----

async function upload(page, files) {
  const input = await page.$('#file-input');
  await input.uploadFile(...files);
}

async function shown(page, name) {
  await page.waitForFunction((n) => document.getElementById('song-name').textContent === n &&
                                    !document.getElementById('song').hidden, {timeout: 60000}, name);
}

// The bytes behind a download link of the page.
async function linkBytes(page, id) {
  const b64 = await page.evaluate(async (id) => {
    const link = document.getElementById(id);
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }, id);
  return Buffer.from(b64, 'base64');
}

async function text(page, id) {
  return page.evaluate((id) => document.getElementById(id).textContent, id);
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qmu-web-test-'));
  const server = await serve(path.resolve(siteDir));
  const origin = 'http://127.0.0.1:' + server.address().port;
  const browser = await launch(path.join(work, 'profile'));
  try {
    const page = await browser.newPage();
    const elsewhere = [];
    page.on('request', (r) => {
      const url = r.url();
      if (!url.startsWith(origin + '/') && !url.startsWith('blob:') && !url.startsWith('data:')) elsewhere.push(url);
    });
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    await page.setViewport({width: 1100, height: 1400});
    await page.goto(origin + '/', {waitUntil: 'load'});
    await page.waitForFunction(() => document.body.dataset.ready === 'yes', {timeout: 30000});

    // The songs: the example and 20 random ones, given at once.
    const example = path.resolve(__dirname, '../../examples/ode_to_joy.qmu');
    fs.copyFileSync(example, path.join(work, 'ode_to_joy.qmu'));
    const names = ['ode_to_joy.qmu'];
    for (let i = 0; i < 20; i++) {
      const name = 'random' + String(i).padStart(2, '0') + (i % 3 === 0 ? '.QMU' : '.qmu');
      fs.writeFileSync(path.join(work, name), songs.randomSong(1000 + i, 100 + 60 * i));
      names.push(name);
    }
    await upload(page, names.map((n) => path.join(work, n)));
    await shown(page, names[0]);

    await check('every song is offered in the list, the first shown', async () => {
      const listed = await page.$$eval('#song-list option', (os) => os.map((o) => o.textContent));
      assert.deepEqual(listed, names);
    });

    // What the page gives for each song, taken in one pass over the list.
    const given = [];
    for (let i = 0; i < names.length; i++) {
      await page.select('#song-list', String(i));
      await shown(page, names[i]);
      given.push({midi: await linkBytes(page, 'midi-download'),
                  midiName: await page.$eval('#midi-download', (a) => a.download),
                  json: await text(page, 'qmuinfo-json'), text: await text(page, 'qmuinfo-text'),
                  voiceRows: await page.$$eval('#voices tbody tr', (rs) => rs.map((r) => r.cells[0].textContent)),
                  bankRows: await text(page, 'bank-rows')});
    }

    await check('every MIDI download is byte for byte what qmu2mid writes', async () => {
      names.forEach((name, i) => {
        const want = nativeMidi(work, name);
        assert.ok(given[i].midi.equals(want), name + ': ' + given[i].midi.length + ' bytes, qmu2mid wrote ' + want.length);
        assert.equal(given[i].midiName, name.replace(/\.qmu$/i, '') + '.mid');
      });
    });

    await check('the description is what qmuinfo and qmuinfo --json print', async () => {
      names.forEach((name, i) => {
        assert.equal(given[i].json, nativeInfo(work, name, true), name);
        assert.equal(given[i].text, nativeInfo(work, name, false), name);
        const json = JSON.parse(given[i].json);
        assert.deepEqual(given[i].voiceRows, json.voices.map((v) => v.bytes), name + ': the voices table');
        const unknown = json.voices.filter((v) => v.bank === null).length;
        const pasted = given[i].bankRows.split('\n').filter((l) => l.length > 0).length;
        assert.equal(pasted, unknown, name + ': a bank row for each voice in neither bank');
      });
    });

    await page.select('#song-list', '0');
    await shown(page, names[0]);

    await check('the example\'s WAV lasts as its MIDI file plays, then the release', async () => {
      const samples = wavSamples(await linkBytes(page, 'wav-download'));
      const end = midiTimes(nativeMidi(work, names[0])).end;
      const frames = samples.length / 2;
      assert.ok(frames >= tickFrame(end, RATE), frames + ' frames, the song is ' + tickFrame(end, RATE));
      assert.ok(frames <= tickFrame(end, RATE) + 3 * RATE, 'at most 3 s of release');
      let loud = 0;
      for (let i = 0; i < samples.length; i++) loud = Math.max(loud, Math.abs(samples[i]));
      assert.ok(loud > 4000, 'it sounds: peak ' + loud);
      assert.match(await text(page, 'loop-note'), /loops for ever/);
    });

    await check('the piano roll is drawn with the notes where the song has them', async () => {
      const shot = path.resolve(siteDir, '..', 'page.png');
      await page.screenshot({path: shot, fullPage: true});
      const roll = await page.evaluate(() => {
        const c = document.getElementById('roll');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        return {width: c.width, height: c.height, data: Array.from(d)};
      });
      const {noteOns} = midiTimes(nativeMidi(work, names[0]));
      const json = JSON.parse(await text(page, 'qmuinfo-json'));
      const low = Math.min(...json.channels.map((c) => c.lowest)) - 2;
      const high = Math.max(...json.channels.map((c) => c.highest)) + 2;
      const seconds = (await page.evaluate(() => page.current.render.samples.length)) / 2 / RATE;
      const pixel = (x, y) => roll.data.slice(4 * (y * roll.width + x), 4 * (y * roll.width + x) + 3);
      const background = pixel(roll.width - 3, 1);
      // Channel 0 of the example opens with the melody's first note, 64 (E4),
      // held from the first note-on: its row there is drawn.
      const x = Math.floor((secondsOfTick(noteOns[0]) + 0.1) / seconds * roll.width);
      const rowTop = roll.height - (64 - low + 1) / (high - low + 1) * roll.height;
      const y = Math.floor(rowTop + roll.height / (high - low + 1) / 2);
      assert.notDeepEqual(pixel(x, y), background, 'the first melody note at ' + x + ',' + y);
      let drawn = 0;
      for (let i = 0; i < roll.data.length; i += 4)
        if (roll.data[i] !== background[0] || roll.data[i + 1] !== background[1]) drawn++;
      assert.ok(drawn > roll.width * roll.height / 100, drawn + ' pixels drawn');
      // Above the highest note nothing is drawn.
      const top = Math.floor(roll.height / (high - low + 1));
      for (let xx = 8; xx < roll.width - 4; xx += 7) assert.deepEqual(pixel(xx, top - 2 > 0 ? top - 2 : 0), background);
    });

    await check('held pure tones sound at their pitch, within 1 %', async () => {
      fs.writeFileSync(path.join(work, 'held.qmu'), songs.heldNotesSong());
      await upload(page, [path.join(work, 'held.qmu')]);
      await shown(page, 'held.qmu');
      const samples = wavSamples(await linkBytes(page, 'wav-download'));
      // Each note is held 148 ticks, then 40 ticks of silence.
      songs.HELD.forEach(([chan, note], i) => {
        const start = tickFrame(i * 188, RATE);
        const f = dominantFrequency(samples, start + RATE / 4, 8192, RATE);
        const want = noteHz(note);
        assert.ok(Math.abs(f - want) <= want * 0.01, 'note ' + note + ' on channel ' + chan + ': ' + f.toFixed(2) + ' Hz, want ' + want.toFixed(2));
      });
    });

    await check('notes start within 2 ms of their MIDI events', async () => {
      fs.writeFileSync(path.join(work, 'onsets.qmu'), songs.onsetSong());
      await upload(page, [path.join(work, 'onsets.qmu')]);
      await shown(page, 'onsets.qmu');
      const samples = wavSamples(await linkBytes(page, 'wav-download'));
      const midi = midiTimes(nativeMidi(work, 'onsets.qmu'));
      assert.equal(midi.noteOns.length, songs.GAPS.length);
      const heard = onsets(samples, 200, RATE / 500);
      assert.equal(heard.length, midi.noteOns.length, 'onsets heard: ' + heard);
      heard.forEach((frame, i) => {
        const diff = Math.abs(frame / RATE - secondsOfTick(midi.noteOns[i]));
        assert.ok(diff <= 0.002, 'note ' + i + ' off by ' + (diff * 1000).toFixed(2) + ' ms');
      });
      assert.ok(samples.length / 2 >= tickFrame(midi.end, RATE), 'the WAV lasts the song');
    });

    await check('a file that is not a song gives one line and changes nothing else', async () => {
      await page.select('#song-list', '3');
      await shown(page, names[3]);
      const before = await text(page, 'song-name');
      const cases = [['notes.txt', Buffer.from('not a song at all\n'), 'File notes.txt is not a QMU.'],
                     ['empty.qmu', Buffer.alloc(0), 'File empty.qmu is empty.'],
                     ['huge.qmu', Buffer.concat([Buffer.from('CBMF'), Buffer.alloc(16 * 1024 * 1024)]),
                      'File huge.qmu is larger than 16 MiB, the page\'s limit.']];
      const listed = await page.$$eval('#song-list option', (os) => os.length);
      for (const [name, bytes, line] of cases) {
        fs.writeFileSync(path.join(work, name), bytes);
        await upload(page, [path.join(work, name)]);
        await page.waitForFunction((l) => document.getElementById('error').textContent === l, {timeout: 30000}, line);
        assert.equal(await page.$eval('#error', (e) => e.hidden), false);
        assert.equal(await text(page, 'song-name'), before, 'the song shown stays');
        assert.equal(await page.$$eval('#song-list option', (os) => os.length), listed, 'the list stays');
        assert.equal(await page.$eval('#song-list', (l) => l.value), '3', 'the song chosen in the list stays');
      }
      // A good song afterwards clears the line.
      await page.select('#song-list', '0');
      await upload(page, [path.join(work, names[1])]);
      await shown(page, names[1]);
      assert.equal(await page.$eval('#error', (e) => e.hidden), true);
    });

    await check('a song dropped on the page is taken as a chosen one is', async () => {
      const bytes = Array.from(fs.readFileSync(example));
      await page.evaluate((bytes) => {
        const data = new DataTransfer();
        data.items.add(new File([Uint8Array.from(bytes)], 'dropped.qmu'));
        document.getElementById('drop').dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
      }, bytes);
      await shown(page, 'dropped.qmu');
      assert.ok((await linkBytes(page, 'midi-download')).equals(nativeMidi(work, names[0])));
    });

    await check('play moves the position across the song and the roll, pause holds it, stop goes back', async () => {
      await page.click('#play');
      await page.waitForFunction(() => Number(document.getElementById('position').value) > 0.3, {timeout: 20000});
      assert.equal(await page.$eval('#pause', (b) => b.disabled), false);
      const column = () => page.evaluate(() => {
        const c = document.getElementById('roll');
        const d = c.getContext('2d').getImageData(0, 0, c.width, 1).data;
        for (let x = 0; x < c.width; x++) if (d[4 * x] === 0 && d[4 * x + 1] === 0 && d[4 * x + 2] === 0) return x;
        return -1;
      });
      assert.ok(await column() > 0, 'the playing position is drawn past the start');
      await page.click('#pause');
      const held = await page.$eval('#position', (p) => Number(p.value));
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(await page.$eval('#position', (p) => Number(p.value)), held);
      await page.click('#stop');
      assert.equal(await page.$eval('#position', (p) => Number(p.value)), 0);
      assert.equal(await column(), 0);
    });

    await check('every control has a label and is reached with the keyboard', async () => {
      const unlabelled = await page.$$eval('input, select, button, canvas, a.button', (els) => els
        .filter((e) => {
          const name = e.getAttribute('aria-label') || (e.labels && [...e.labels].map((l) => l.textContent).join('')) ||
                       e.textContent;
          return !name || !name.trim();
        }).map((e) => e.id || e.outerHTML.slice(0, 40)));
      assert.deepEqual(unlabelled, []);
      const reached = new Set();
      await page.focus('body');
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press('Tab');
        reached.add(await page.evaluate(() => document.activeElement.id));
      }
      for (const id of ['file-input', 'midi-download', 'play', 'position', 'wav-download', 'copy-rows'])
        if (!(id === 'copy-rows' && await page.$eval('#rows-box', (b) => b.hidden))) assert.ok(reached.has(id), id + ' by Tab');
    });

    await check('at a phone\'s width nothing scrolls sideways', async () => {
      await page.setViewport({width: 360, height: 740});
      const wide = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(wide <= 360, 'the page is ' + wide + ' px wide');
      await page.setViewport({width: 1100, height: 1400});
    });

    await check('nothing is asked of another host, and the page raised no error', async () => {
      assert.deepEqual(elsewhere, []);
      assert.deepEqual(problems, []);
    });

    await speed(page, work);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(work, {recursive: true, force: true});
  }
  console.log(passed + ' passed, ' + failed + ' failed');
  process.exit(failed === 0 ? 0 : 1);
}

// The figures: the least of several runs each, the page's module called as
// the page calls it (qmu in app.js), the native converter as a whole process.
async function speed(page, work) {
  fs.writeFileSync(path.join(work, 'long.qmu'), songs.longSong(5 * 1000 * 1000));
  await upload(page, [path.join(work, 'long.qmu')]);
  await shown(page, 'long.qmu');
  const inPage = await page.evaluate(() => {
    let best = Infinity;
    for (let i = 0; i < 5; i++) {
      const t = performance.now();
      qmu.convert(page.current.song.bytes);
      best = Math.min(best, performance.now() - t);
    }
    return best;
  });
  let native = Infinity;
  for (let i = 0; i < 5; i++) {
    const t = process.hrtime.bigint();
    spawnSync(qmu2mid, ['long.qmu', 'long-native.mid'], {cwd: work});
    native = Math.min(native, Number(process.hrtime.bigint() - t) / 1e6);
  }
  console.log('speed: converting a ' + (fs.statSync(path.join(work, 'long.qmu')).size / 1e6).toFixed(1) +
              ' MB song: ' + inPage.toFixed(1) + ' ms in the page, ' + native.toFixed(1) +
              ' ms native qmu2mid (the whole process): ' + (inPage / native).toFixed(2) + ' times');
  await page.select('#song-list', '0');
  const render = await page.evaluate(() => {
    let best = Infinity, seconds = 0;
    for (let i = 0; i < 3; i++) {
      const t = performance.now();
      const r = qmu.render(page.songs[0].bytes, 44100, 600);
      best = Math.min(best, performance.now() - t);
      seconds = r.samples.length / 2 / 44100;
    }
    return {best, seconds};
  });
  console.log('speed: rendering the example (' + render.seconds.toFixed(2) + ' s of audio) in the page: ' +
              render.best.toFixed(1) + ' ms, ' + (render.seconds * 1000 / render.best).toFixed(0) + ' times real time');
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
