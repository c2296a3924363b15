// Small but well-formed file contents for the synthetic library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wrenly::synthlib {

// An FL Studio project: "FLhd" header chunk (format 0, no channels, the PPQ) and an "FLdt" data
// chunk holding the version text and the tempo. FL 11.1 and later store the tempo as BPM x 1000
// (event 156, plus the build number event 159 from FL 20); older files store whole BPM (66) and
// thousandths (93).
std::string flp_file(std::string_view fl_version, double bpm, uint16_t ppq = 96);

// An Ableton Live set: gzip (stored blocks) of a small XML document with the tempo.
std::string als_file(double bpm, std::string_view creator);
// A REAPER project: its text format with the tempo line.
std::string rpp_file(double bpm, int64_t saved_at);
// Other DAW formats: a short text stand-in that names the format and the tempo.
std::string placeholder_project(std::string_view ext, std::string_view name, double bpm);

// PCM WAV, 16-bit stereo 44.1 kHz, `frames` frames of silence.
std::string wav_file(uint32_t frames);
// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: `frames` silent frames, after an ID3v2.4 tag with the
// title and BPM when `title` is not empty.
std::string mp3_file(uint32_t frames, std::string_view title, int bpm);
// A 1x1 RGB PNG of the given colour.
std::string png_file(uint8_t r, uint8_t g, uint8_t b);

// Checksums of the containers above.
uint32_t crc32(std::string_view data, uint32_t crc = 0);
uint32_t adler32(std::string_view data);
// Raw data wrapped in a gzip member / zlib stream of stored (uncompressed) deflate blocks.
std::string gzip_stored(std::string_view data);
std::string zlib_stored(std::string_view data);

}  // namespace wrenly::synthlib
