// The page's module: the converter, the describer and the audio renderer of
// the command-line tools, called from JavaScript on a song's bytes. Each
// call takes the bytes where the caller put them in the module's memory
// (its address and size: the caller allocates and frees them; embind would
// copy a Uint8Array byte by byte), works on them in memory and answers a
// plain object whose arrays are the caller's own copies; nothing is kept
// between calls.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "opl_dbopl.h"
#include "qmu2mid/player.h"
#include "qmu2mid/qmu2mid.h"
#include "qmu2wav/opl_renderer.h"
#include "qmuinfo/describe.h"

namespace {

using emscripten::val;

// A copy of the bytes as a new typed array of the JavaScript side.
pk::MemorySource song_at(uintptr_t song, size_t size) {
  return pk::MemorySource(reinterpret_cast<const void*>(song), size);
}

template <typename T>
val copy_out(const char* type, const T* data, size_t n) {
  return val::global(type).new_(emscripten::typed_memory_view(n, data));
}

// MIDI: {outcome: "not_qmu" | "converted" | "cut", cutOffset, midi}.
val convert(uintptr_t song, size_t size) {
  pk::MemorySource in = song_at(song, size);
  pk::StringSink out;
  pk::QmuConversion c = pk::CONVERT_QMU_SONG(in, out);
  val r = val::object();
  r.set("outcome", c.outcome == pk::QmuConversion::NOT_QMU     ? "not_qmu"
                   : c.outcome == pk::QmuConversion::CONVERTED ? "converted"
                                                               : "cut");
  r.set("cutOffset", static_cast<double>(c.cut_offset));
  r.set("midi", copy_out("Uint8Array", reinterpret_cast<const uint8_t*>(out.bytes.data()),
                         out.bytes.size()));
  return r;
}

// What qmuinfo prints: {isQmu, text, json} (text and JSON as qmuinfo and
// qmuinfo --json give them for a file called `name`).
val describe(uintptr_t song, size_t size, const std::string& name) {
  pk::MemorySource in = song_at(song, size);
  pk::SongDescription d = pk::DESCRIBE_QMU_SONG(in, static_cast<int64_t>(size));
  val r = val::object();
  bool is_qmu = d.play.outcome != pk::QmuPlay::NOT_QMU;
  r.set("isQmu", is_qmu);
  r.set("text", is_qmu ? pk::DESCRIPTION_TEXT(d, name) : std::string());
  r.set("json", is_qmu ? pk::DESCRIPTION_JSON(d, name) : std::string());
  return r;
}

// Whether the bytes start as a song does (the "CBMF" signature).
bool is_qmu(uintptr_t song, size_t size) {
  pk::MemorySource in = song_at(song, size);
  return pk::IS_QMU_SONG(in);
}

// The notes as the player hears them that start by `max_tick`, for the piano
// roll (a song cut for playing too long would otherwise give millions).
class NoteList : public pk::QmuBackEnd {
 public:
  explicit NoteList(int64_t max_tick) : max_tick_(max_tick) {}
  void event(const pk::QmuEvent& e) override {
    if (e.kind == pk::QmuEvent::NOTE_ON) {
      close(e.chan, e.tick);
      if (e.tick > max_tick_) return;
      open_[e.chan] = static_cast<int>(notes.size() / 4);
      notes.insert(notes.end(), {e.chan, e.note, static_cast<int32_t>(e.tick), -1});
    } else if (e.kind == pk::QmuEvent::NOTE_OFF) {
      close(e.chan, e.tick);
    }
  }
  void end(int64_t tick, bool) override {
    for (int chan = 0; chan < 16; ++chan) close(chan, tick);
    end_tick = tick;
  }
  std::vector<int32_t> notes;  // channel, note, first tick, end tick
  int64_t end_tick = 0;

 private:
  // A note's end may lie far past max_tick: it is kept within 32 bits.
  void close(int chan, int64_t tick) {
    if (open_[chan] < 0) return;
    notes[static_cast<size_t>(4 * open_[chan] + 3)] = static_cast<int32_t>(std::min<int64_t>(tick, INT32_MAX));
    open_[chan] = -1;
  }
  int64_t max_tick_;
  int open_[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// {notes: Int32Array of (channel, note, first tick, end tick) for the notes
// that start within the first `max_seconds`, endTick}.
val notes(uintptr_t song, size_t size, double max_seconds) {
  pk::MemorySource in = song_at(song, size);
  NoteList list(static_cast<int64_t>(max_seconds * 74));  // 74 ticks a second
  pk::PLAY_QMU_SONG(in, list);
  val r = val::object();
  r.set("notes", copy_out("Int32Array", list.notes.data(), list.notes.size()));
  r.set("endTick", static_cast<double>(list.end_tick));
  return r;
}

// The song through the OPL3 as qmu2wav renders it, at most `max_seconds` of
// it: {samples: Int16Array (stereo, interleaved), rate, playFrames,
// releaseFrames, truncated, clampedNotes, firstClampedNote}.
val render(uintptr_t song, size_t size, int rate, double max_seconds) {
  pk::MemorySource in = song_at(song, size);
  auto chip = pk::MAKE_DBOPL_OPL3(rate);
  pk::AudioBuffer out;
  pk::OplRenderer renderer(*chip, rate, out, static_cast<int64_t>(max_seconds * rate));
  pk::PLAY_QMU_SONG(in, renderer);
  val r = val::object();
  r.set("samples", copy_out("Int16Array", out.samples.data(), out.samples.size()));
  r.set("rate", rate);
  r.set("playFrames", static_cast<double>(renderer.play_frames()));
  r.set("releaseFrames", static_cast<double>(renderer.release_frames()));
  r.set("truncated", renderer.truncated());
  r.set("clampedNotes", static_cast<double>(renderer.clamped_notes()));
  r.set("firstClampedNote", renderer.first_clamped_note());
  return r;
}

EMSCRIPTEN_BINDINGS(qmu_web) {
  emscripten::function("isQmu", &is_qmu);
  emscripten::function("convert", &convert);
  emscripten::function("describe", &describe);
  emscripten::function("notes", &notes);
  emscripten::function("render", &render);
}

}  // namespace
