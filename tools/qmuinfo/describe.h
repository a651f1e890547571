// The describer: what a QMU song holds, as the song's player
// (qmu2mid/player.h) hears it: its channels and notes, its voices and the
// bank rows that recognise them, its labels and jumps, how long it plays
// and how many MIDI events the converter writes for it. Printed as text or
// as one JSON object.
//
// Thread safety: DESCRIBE_QMU_SONG keeps its state in the call; any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qmu2mid/player.h"
#include "qmu2mid/voices.h"

namespace pk {

struct SongDescription {
  int64_t size = 0;  // bytes of the song file
  QmuPlay play;      // outcome, end tick, where a cut came
  double seconds = 0;  // play time as the MIDI file plays it
  int64_t midi_events = 0;  // what the converter writes, tempo and End of Track included
  bool loops_forever = false;  // an endless jump was taken, or the song was cut

  struct Channel {
    int chan = 0;
    int64_t notes = 0;  // note-ons
    int lowest = -1, highest = -1;  // note bytes; -1 without notes
  };
  std::vector<Channel> channels;  // every channel that had an event, by number

  struct Voice {
    VOICE voice;
    VoiceRow row;
    int64_t uses = 0;
    uint16_t channel_set = 0;  // bit c: loaded into channel c
    int64_t first_tick = 0, first_offset = 0;
  };
  std::vector<Voice> voices;  // each distinct voice, in the order first heard

  struct Label {
    int label = 0;
    int64_t offset = 0;  // of the label command
    int64_t met = 0;
  };
  std::vector<Label> labels;  // by offset

  struct Jump {
    int label = 0;
    int count = 0;  // 0..253 counted, 254 stop, 255 endless
    int64_t offset = 0;
    int64_t met = 0, taken = 0;
  };
  std::vector<Jump> jumps;  // by offset
};

// Describes the song in `in` (`size` bytes); play.outcome is NOT_QMU and
// nothing else is filled for what is not a song.
SongDescription DESCRIBE_QMU_SONG(QmuSource& in, int64_t size, const QmuLimits& limits = {});

// The description as lines of text for a person; `name` is the song's file.
std::string DESCRIPTION_TEXT(const SongDescription& d, const std::string& name);
// The same as one JSON object (one line, ending with a line feed).
std::string DESCRIPTION_JSON(const SongDescription& d, const std::string& name);
// Writes the text (or with `json` the JSON) to `to` piece by piece, never
// holding all of it: a song of many voices describes itself in tens of
// megabytes. False when a write failed (errno says why).
bool WRITE_DESCRIPTION(const SongDescription& d, const std::string& name, bool json, FILE* to);

}  // namespace pk
