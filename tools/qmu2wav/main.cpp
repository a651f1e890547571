// Entry point of qmu2wav: renders a QMU song through an emulated OPL3 FM
// chip into an audio file, written beside its final name and renamed into
// place when complete.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "pelikram/base/debug.h"
#include "pelikram/files/filelayer.h"
#include "pelikram/os/os_files.h"
#include "pelikram/os/replace_file.h"
#include "pelikram/runtime/rt_error.h"
#include "pelikram/runtime/rt_file.h"
#include "pelikram/startup/startup.h"
#include "qmu2mid/qmu2mid.h"
#include "qmu2mid/tool_text.h"
#include "qmu2wav/audio_file.h"
#include "qmu2wav/opl_renderer.h"
#include "qmu2wav/progress.h"

namespace {

const char kUsage[] =
    "Usage: qmu2wav [--rate chip] [--max-seconds N] <input> [<output>]\n"
    "Renders a QMU song as an OPL3 FM chip plays it (.wav, .flac or .ogg)\n";

const char kHelp[] =
    "\n"
    "Without <output>, the output is the input's name with a final \".qmu\"\n"
    "replaced by \".wav\"; an output name ending in .flac or .ogg gives that\n"
    "type. 16-bit stereo at 44100 frames per second, or at the chip's own\n"
    "49716 with --rate chip. A song is rendered for at most N seconds\n"
    "(--max-seconds, 1 to 1000000; 3600 when not given) and then the release\n"
    "of what was sounding; a song cut there says so. A WAV file too long for\n"
    "its 32-bit sizes is written as RF64. The output is written beside its\n"
    "final name and renamed into place when complete. When standard error is\n"
    "a terminal, a line there shows the progress. Options may come anywhere\n"
    "before a \"--\".\n"
    "\n"
    "Exit codes: 0 rendered; 1 nothing was made (no such input, not a QMU,\n"
    "an output that cannot be written; one line says why); 2 a bad command\n"
    "line.\n";

constexpr int64_t kDefaultMaxSeconds = 3600;
// kHelp and the error text in parse spell out this limit and the default as digits, so they change
// together. The product with the rate needs 64 bits: 1000000 s at 49716 is 49716000000 frames.
constexpr int64_t kMostMaxSeconds = 1000000;

struct Options {
  int rate = pk::AUDIO_CD_RATE;
  int64_t max_seconds = kDefaultMaxSeconds;
  std::string input, output;
};

int usage_error(const std::string& why) {
  printf("qmu2wav: %s (see qmu2wav --help)\n", why.c_str());
  return 2;
}

// One "ERROR: " line naming the output and the system's reason.
int output_failed(const char* what, const std::string& output, const std::string& why) {
  PK_REPORT(pk::errShowError, "Couldn't %s file %s: %s", what, output.c_str(), why.c_str());
  return 1;
}

// Hears nothing: the first pass only learns how long the song plays.
class Timing : public pk::QmuBackEnd {
 public:
  void event(const pk::QmuEvent&) override {}
  void end(int64_t, bool) override {}
};

// The song's end tick as the render will reach it.
int64_t song_end_tick(pk::QmuSource& src, const pk::QmuLimits& limits) {
  // Plays the whole song once without a chip. The limits must be those of the render, or the two
  // passes could end at different ticks and the file be opened for the wrong length.
  Timing timing;
  return pk::PLAY_QMU_SONG(src, timing, limits).end_tick;
}

void say_outcome(const Options& o, const pk::QmuPlay& play, const pk::OplRenderer& renderer) {
  // The time limit's line takes precedence: a song that is also CUT gets only this one.
  if (renderer.truncated())
    printf("File %s: cut at %lld s; --max-seconds changes the limit\n", o.input.c_str(),
           static_cast<long long>(o.max_seconds));
  else if (play.outcome == pk::QmuPlay::CUT)
    pk::DEBUG(pk::CUT_SONG_MESSAGE(o.input, play.cut_offset));
  if (const long long n = renderer.clamped_notes(); n > 0)
    printf("File %s: %lld note%s above the chip's range (the first: %d) play%s at its highest pitch\n",
           o.input.c_str(), n, n == 1 ? "" : "s", renderer.first_clamped_note(), n == 1 ? "s" : "");
}

int render(const Options& o, pk::FileSource& src) {
  // The name checks come before anything is opened, so a refused output leaves no file begun.
  pk::AudioType type = pk::AUDIO_TYPE_FOR_NAME(o.output);
  if (type == pk::AudioType::UNKNOWN)
    return usage_error("cannot tell the audio type of " + o.output + ": name it .wav, .flac or .ogg");
  if (pk::os_same_file(o.input, o.output)) {
    pk::DEBUG("File " + o.input + " is not rendered: the output " + o.output + " is the input file itself.");
    return 1;
  }
  pk::QmuLimits limits;
  limits.track_bytes = pk::GET_QMU2MID_TRACK_LIMIT();
  const int64_t max_frames = o.max_seconds * o.rate;
  // Needed before the writer opens, as the most frames decide between WAV and RF64 and whether
  // FLAC can hold the song.
  const int64_t end_tick = song_end_tick(src, limits);
  pk::FileReplacement out;
  if (int err = out.open(o.output)) return output_failed("open", o.output, strerror(err));
  // Declared after `out` so that it is destroyed first: on an early return its destructor may
  // still finish a file on out's descriptor.
  pk::AudioFileWriter writer;
  // For an end tick of 740 at 44100 the play is 740 * 44100 / 74 = 441000 frames; one late frame
  // and the longest release are added to that.
  if (!writer.open(out.fd(), type, o.rate, pk::MOST_RENDERED_FRAMES(end_tick, o.rate, max_frames)))
    return output_failed("write", o.output, writer.error());
  FILE* progress_to = isatty(fileno(stderr)) ? stderr : nullptr;
  // The total leaves out the release, whose frames come on top of it.
  pk::ProgressSink progress(writer, progress_to, o.rate, std::min(pk::TICK_FRAME(end_tick, o.rate), max_frames));
  std::unique_ptr<pk::OplChip> chip = pk::MAKE_EMULATED_OPL3(o.rate);
  pk::OplRenderer renderer(*chip, o.rate, progress, max_frames);
  // The second pass makes the sound: the renderer hands its frames to `progress`, which was given
  // the writer. A failed write is not checked here; the writer keeps it and close() below reports
  // it.
  pk::QmuPlay play = pk::PLAY_QMU_SONG(src, renderer, limits);
  progress.finish();
  if (!writer.close()) return output_failed("write", o.output, writer.error());
  // Only after close() has written the final header, so that an unfinished file never takes the
  // output's name.
  if (int err = out.commit()) return output_failed("write", o.output, strerror(err));
  if (writer.rf64())
    printf("File %s: written as RF64, as a WAV file's 32-bit sizes cannot hold this length\n", o.output.c_str());
  say_outcome(o, play, renderer);
  return 0;
}

// 0, or the exit code of a bad command line.
int parse(int argc, char** argv, Options& o, bool& done) {
  pk::ToolArguments args = pk::SPLIT_TOOL_ARGUMENTS(argc, argv, {"--rate", "--max-seconds"});
  // Holds for each early return below; only the last lines clear it, when there is a song to
  // render.
  done = true;
  // A pass of its own, so that --help and --version win over a bad option anywhere: `--rate x
  // --help` prints the help. In `--rate --help` the second word is the value of --rate.
  for (const auto& opt : args.options) {
    if (opt.name == "--help") return fputs(kUsage, stdout), fputs(kHelp, stdout), 0;
    if (opt.name == "--version") return puts(pk::TOOL_VERSION("qmu2wav").c_str()), 0;
  }
  if (!args.problem.empty()) return usage_error(args.problem);
  for (const auto& opt : args.options) {
    if (opt.name == "--rate") {
      if (opt.value != "chip") return usage_error("--rate takes the word chip");
      o.rate = pk::OPL3_CHIP_RATE;
    } else if (opt.name == "--max-seconds") {
      const char* end = opt.value.data() + opt.value.size();
      auto [at, ec] = std::from_chars(opt.value.data(), end, o.max_seconds);
      // The `at != end` test refuses trailing text: "60s" parses as 60 but stops at the "s". A
      // number too large for 64 bits comes back in `ec`.
      if (ec != std::errc() || at != end || o.max_seconds < 1 || o.max_seconds > kMostMaxSeconds)
        return usage_error("--max-seconds takes a whole number of seconds from 1 to 1000000");
    } else {
      return usage_error("unknown option " + opt.name);
    }
  }
  if (args.operands.empty()) return usage_error("no input named");
  o.input = args.operands[0];
  o.output = args.operands.size() > 1 ? args.operands[1] : pk::DERIVE_OUTPUT_NAME(o.input, ".wav");
  // The size test also keeps `begin() + 2` within the vector when there is a single operand.
  if (args.operands.size() > 2)
    pk::SAY_IGNORED_ARGUMENTS("qmu2wav", {args.operands.begin() + 2, args.operands.end()});
  done = false;
  return 0;
}

int run(int argc, char** argv) {
  if (argc < 2) return fputs(kUsage, stdout), 0;
  Options o;
  bool done = false;
  // `done` decides, not the code, since --help and --version end the run with 0 as well.
  if (int code = parse(argc, argv, o, done); done) return code;
  int fnum = 0;
  if (pk::OPENFILE(o.input, pk::FOR_BINARY | pk::ACCESS_READ | pk::OR_ERROR, fnum) != 0) return 1;
  pk::FileSource src(fnum);
  int code = 1;
  if (!pk::IS_QMU_SONG(src))
    pk::DEBUG("File " + o.input + " is not a QMU.");
  else
    code = render(o, src);
  // `src` was made on this file number, so it is closed only when the render is over, whatever its
  // outcome.
  pk::rt_file_close(fnum);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  pk::LOWLEVEL_INIT();
  // run has returned before rt_end is called, so its objects, the writer and the replacement among
  // them, are already destroyed.
  pk::rt_end(run(argc, argv));
}
