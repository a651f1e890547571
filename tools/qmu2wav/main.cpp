// Entry point of qmu2wav: renders a QMU song through an emulated OPL3 FM
// chip into an audio file, written beside its final name and renamed into
// place when complete.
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

namespace {

const char kUsage[] =
    "Usage: qmu2wav [--rate chip] <input> [<output>]\n"
    "Renders a QMU song as an OPL3 FM chip plays it (.wav, .flac or .ogg)\n";

const char kHelp[] =
    "\n"
    "Without <output>, the output is the input's name with a final \".qmu\"\n"
    "replaced by \".wav\"; an output name ending in .flac or .ogg gives that\n"
    "type. 16-bit stereo at 44100 frames per second, or at the chip's own\n"
    "49716 with --rate chip. The output is written beside its final name\n"
    "and renamed into place when complete; a song that would play for ever\n"
    "is cut where qmu2mid cuts it, and said so.\n"
    "\n"
    "Exit codes: 0 rendered; 1 nothing was made (no such input, not a QMU,\n"
    "an output that cannot be written; one line says why); 2 a bad command\n"
    "line.\n";

// The longest audio rendered: what a WAV file's 32-bit sizes hold.
constexpr int64_t kMaxFrames = ((int64_t{1} << 32) - 1024) / 4;

struct Options {
  int rate = pk::AUDIO_CD_RATE;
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

int render(const Options& o, pk::FileSource& src) {
  pk::AudioType type = pk::AUDIO_TYPE_FOR_NAME(o.output);
  if (type == pk::AudioType::UNKNOWN)
    return usage_error("cannot tell the audio type of " + o.output + ": name it .wav, .flac or .ogg");
  if (pk::os_same_file(o.input, o.output)) {
    pk::DEBUG("File " + o.input + " is not rendered: the output " + o.output + " is the input file itself.");
    return 1;
  }
  pk::FileReplacement out;
  if (int err = out.open(o.output)) return output_failed("open", o.output, strerror(err));
  pk::AudioFileWriter writer;
  if (!writer.open(out.fd(), type, o.rate)) return output_failed("write", o.output, writer.error());
  std::unique_ptr<pk::OplChip> chip = pk::MAKE_EMULATED_OPL3(o.rate);
  pk::OplRenderer renderer(*chip, o.rate, writer, kMaxFrames);
  pk::QmuLimits limits;
  limits.track_bytes = pk::GET_QMU2MID_TRACK_LIMIT();
  pk::QmuPlay play = pk::PLAY_QMU_SONG(src, renderer, limits);
  if (!writer.close()) return output_failed("write", o.output, writer.error());
  if (int err = out.commit()) return output_failed("write", o.output, strerror(err));
  if (play.outcome == pk::QmuPlay::CUT) pk::DEBUG(pk::CUT_SONG_MESSAGE(o.input, play.cut_offset));
  if (renderer.truncated())
    printf("File %s: the audio stops after %lld s, the longest a .wav file holds\n", o.input.c_str(),
           static_cast<long long>(kMaxFrames / o.rate));
  if (renderer.clamped_notes() > 0)
    printf("File %s: %lld notes above the chip's range (the first: %d) play at its highest pitch\n",
           o.input.c_str(), static_cast<long long>(renderer.clamped_notes()), renderer.first_clamped_note());
  return 0;
}

int run(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") return fputs(kUsage, stdout), fputs(kHelp, stdout), 0;
    if (a == "--version") return puts(pk::TOOL_VERSION("qmu2wav").c_str()), 0;
    if (a == "--rate") {
      if (i + 1 >= argc || strcmp(argv[i + 1], "chip") != 0) return usage_error("--rate takes the word chip");
      o.rate = pk::OPL3_CHIP_RATE;
      ++i;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else {
      break;
    }
  }
  if (i >= argc) return argc > 1 ? usage_error("no input named") : (fputs(kUsage, stdout), 0);
  o.input = argv[i];
  o.output = i + 1 < argc ? argv[i + 1] : pk::DERIVE_OUTPUT_NAME(o.input, ".wav");
  pk::SAY_IGNORED_ARGUMENTS("qmu2wav", argc, argv, i + 2);
  int fnum = 0;
  if (pk::OPENFILE(o.input, pk::FOR_BINARY | pk::ACCESS_READ | pk::OR_ERROR, fnum) != 0) return 1;
  pk::FileSource src(fnum);
  int code = 1;
  if (!pk::IS_QMU_SONG(src))
    pk::DEBUG("File " + o.input + " is not a QMU.");
  else
    code = render(o, src);
  pk::rt_file_close(fnum);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  pk::LOWLEVEL_INIT();
  pk::rt_end(run(argc, argv));
}
