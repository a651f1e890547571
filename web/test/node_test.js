// The page's module under node, without a browser: the example and 40
// random songs converted and described by it, against the native qmu2mid
// and qmuinfo on the same files.
//
//   node --no-experimental-fetch web/test/node_test.js <build-web/qmu_web.js> <native build folder>
// (node 20's fetch cannot load the module's .wasm from a path.)
'use strict';

const {execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const songs = require('./songs');

const [modulePath, nativeDir] = process.argv.slice(2);
if (!modulePath || !nativeDir) {
  console.error('usage: node node_test.js <qmu_web.js> <native build folder>');
  process.exit(2);
}

// The module's call on bytes put into its memory, as the page makes it.
function call(m, name, bytes, ...rest) {
  const at = m._malloc(Math.max(bytes.length, 1));
  try {
    m.HEAPU8.set(bytes, at);
    return m[name](at, bytes.length, ...rest);
  } finally {
    m._free(at);
  }
}

require(path.resolve(modulePath))().then((m) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qmu-node-test-'));
  let passed = 0, failed = 0;
  try {
    const files = [['ode_to_joy.qmu', fs.readFileSync(path.resolve(__dirname, '../../examples/ode_to_joy.qmu'))]];
    for (let i = 0; i < 40; i++) files.push(['random' + i + '.qmu', songs.randomSong(5000 + i, 50 + 20 * i)]);
    for (const [name, bytes] of files) {
      fs.writeFileSync(path.join(work, name), bytes);
      execFileSync(path.resolve(nativeDir, 'qmu2mid'), [name, 'native.mid'], {cwd: work});
      const midi = Buffer.from(call(m, 'convert', bytes).midi);
      const json = execFileSync(path.resolve(nativeDir, 'qmuinfo'), ['--json', name], {cwd: work}).toString();
      const problems = [];
      if (!midi.equals(fs.readFileSync(path.join(work, 'native.mid')))) problems.push('the MIDI file differs');
      if (call(m, 'describe', bytes, name).json !== json) problems.push('the description differs');
      if (problems.length === 0) {
        passed++;
      } else {
        failed++;
        console.log('FAILED ' + name + ': ' + problems.join(', '));
      }
    }
  } finally {
    fs.rmSync(work, {recursive: true, force: true});
  }
  console.log('the module under node: ' + passed + ' passed, ' + failed + ' failed');
  process.exit(failed === 0 ? 0 : 1);
});
