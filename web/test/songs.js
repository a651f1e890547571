// Songs for the browser test, made here: seeded random songs that use every
// command (instruments, notes, labels, counted, stopping and endless jumps),
// single-voice songs of known notes for the sound checks, and a long song
// for the speed figures.
'use strict';

// A small seeded generator (mulberry32): the same songs on every run.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

class Song {
  constructor() { this.bytes = [0x43, 0x42, 0x4d, 0x46]; }  // "CBMF"
  raw(...values) { this.bytes.push(...values); return this; }
  noteOn(chan, note) { return this.raw(0x10 | chan, note); }
  noteOff(chan) { return this.raw(0x20 | chan); }
  instrument(chan, voice) { return this.raw(0x30 | chan, ...voice); }
  label(n) { return this.raw(0x50 | n); }
  jump(n, count) { return this.raw(0x60 | n, count); }
  // Delay bytes adding up to `ticks` (a multiple of 4).
  delay(ticks) {
    for (let left = ticks / 4; left > 0;) {
      const n = Math.min(left, 128);
      this.raw(0x7f + n);
      left -= n;
    }
    return this;
  }
  // The last byte of a file is never played.
  end() { return this.raw(0x00); }
  data() { return Uint8Array.from(this.bytes); }
}

// A random song of about `commands` commands.
function randomSong(seed, commands = 400) {
  const r = random(seed);
  const int = (n) => Math.floor(r() * n);
  const s = new Song();
  let labels = 0;
  for (let i = 0; i < commands; i++) {
    const what = r();
    const chan = int(16);
    if (what < 0.08) s.instrument(chan, Array.from({length: 11}, () => int(256)));
    else if (what < 0.45) s.noteOn(chan, 12 + int(110));
    else if (what < 0.65) s.noteOff(chan);
    else if (what < 0.9) s.raw(0x80 + int(128));
    else if (what < 0.94 && labels < 16) s.label(labels++);
    else if (what < 0.97 && labels > 0) s.jump(int(labels), [0, 1, 2, 3, 254, 255][int(6)]);
    else s.raw(int(256));  // anything at all, as outside files have
  }
  return s.end().data();
}

// A pure tone: the modulator silent, the carrier a sine at full level with
// instant attack and release, held while the key is down (the sustain
// bit: without it the chip lets the note go as soon as its attack is done).
const SINE = [0x21, 0x21, 0x3f, 0x00, 0xf0, 0xf0, 0x0f, 0x0f, 0x00, 0x00, 0x00];

// Held notes on several channels of both register banks, one after another.
const HELD = [[0, 48], [1, 57], [0, 69], [8, 76], [9, 81], [12, 93], [15, 100]];
function heldNotesSong() {
  const s = new Song();
  for (const [chan, note] of HELD) s.instrument(chan, SINE).noteOn(chan, note).delay(148).noteOff(chan).delay(40);
  return s.end().data();
}

// Notes after gaps of known ticks, for the onsets.
const GAPS = [0, 36, 100, 4, 512, 60, 37];
function onsetSong() {
  const s = new Song().instrument(3, SINE);
  for (const gap of GAPS) s.delay(gap * 4).noteOn(3, 69).delay(8).noteOff(3);
  return s.delay(20).end().data();
}

// A song of about `bytes` bytes that plays straight through: notes and
// delays on all channels.
function longSong(bytes) {
  const r = random(5);
  const s = new Song();
  for (let c = 0; c < 16; c++) s.instrument(c, SINE);
  while (s.bytes.length < bytes) {
    const chan = Math.floor(r() * 16);
    s.noteOn(chan, 30 + Math.floor(r() * 70)).raw(0x80 + Math.floor(r() * 8)).noteOff(chan);
  }
  return s.end().data();
}

module.exports = {randomSong, heldNotesSong, onsetSong, longSong, HELD, GAPS};
