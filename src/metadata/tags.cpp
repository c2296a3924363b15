/*
 * Reads tempo and key suggestions from audio file tags. read_tag_fields opens a file with TagLib,
 * chooses the tag kind by the concrete file type and flattens it into name/value pairs.
 * bpm_key_from_fields then picks tempo and key from those pairs by name. read_audio_tags combines
 * the two and fills whatever is still missing from the program's own ID3v2 reader. The tag library
 * is set up once through ensure_tag_reader, whose outcome is cached in a process-wide atomic;
 * detect_bpm_from_filename reads a tempo written in a file name.
 */
#include "metadata/tags.h"

#include "metadata/flp_meta.h"
#include "util/fs.h"
#include "util/regex.h"
#include "util/text.h"

#include <atomic>
#include <filesystem>

#ifdef WRENLY_HAVE_TAGLIB
#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#endif

namespace wrenly::metadata {

namespace {

// Stays -1 until ensure_tag_reader first runs; until then tag_reader_state reports none.
std::atomic<int> g_tag_reader_state{-1};  // -1 unknown, 0 missing, 1 available

#ifdef WRENLY_HAVE_TAGLIB

// The tag library reports damaged files on standard error; the program reads many files it did
// not write and treats a damaged one as untagged, so the messages are dropped.
class QuietTagLib : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// Only the first value of a multi-valued field is kept; an empty list gives an empty string.
std::string first_of(const TagLib::StringList& list) { return list.isEmpty() ? std::string() : utf8(list.front()); }

void add(TagFields& out, std::string name, std::string value) { out.push_back({std::move(name), std::move(value)}); }

void id3v2_fields(const TagLib::ID3v2::Tag* tag, TagFields& out) {
  if (!tag) return;
  for (const TagLib::ID3v2::Frame* frame : tag->frameList()) {
    const TagLib::ByteVector idv = frame->frameID();
    // The frame's raw id bytes become the field name, so a tempo frame arrives named TBPM.
    const std::string id(idv.data(), idv.size());
    if (auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
      // The field list holds the description first, then the values.
      const TagLib::StringList fields = user->fieldList();
      // Naming it TXXX:<description> lets bpm_key_from_fields match descriptions such as BPM or
      // key by name; only the first value after the description is kept.
      add(out, "TXXX:" + utf8(user->description()), fields.size() > 1 ? utf8(fields[1]) : std::string());
    } else if (auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
      add(out, id, first_of(text->fieldList()));
    } else if (auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame)) {
      const TagLib::ByteVector lang = comment->language();
      // Comments are named COMM:<description>:<language>, with the language bytes copied
      // unchanged.
      add(out, "COMM:" + utf8(comment->description()) + ":" + std::string(lang.data(), lang.size()),
          utf8(comment->text()));
    }
  }
}

void xiph_fields(const TagLib::Ogg::XiphComment* tag, TagFields& out) {
  if (!tag) return;
  for (const auto& [name, values] : tag->fieldListMap()) add(out, utf8(name), first_of(values));
}

void mp4_fields(const TagLib::MP4::Tag* tag, TagFields& out) {
  if (!tag) return;
  for (const auto& [name, item] : tag->itemMap()) {
    // Items that are not text fall back to their first binary value, read as UTF-8 after
    // sanitizing.
    std::string value = first_of(item.toStringList());
    if (value.empty()) {
      const TagLib::ByteVectorList data = item.toByteVectorList();
      if (!data.isEmpty()) {
        const TagLib::ByteVector& first = data.front();
        value = util::sanitize_utf8(std::string(first.data(), first.size()));
      }
    }
    // The tempo atom holds a number rather than text.
    if (value.empty() && name == "tmpo" && item.toInt() > 0) value = std::to_string(item.toInt());
    add(out, utf8(name), std::move(value));
  }
}

void info_fields(const TagLib::RIFF::Info::Tag* tag, TagFields& out) {
  if (!tag) return;
  // RIFF INFO chunk ids become the field names.
  for (const auto& [id, value] : tag->fieldListMap()) add(out, std::string(id.data(), id.size()), utf8(value));
}

void property_fields(const TagLib::File* file, TagFields& out) {
  // Other file types go through the generic property map, named by the library's unified keys.
  for (const auto& [name, values] : file->properties()) add(out, utf8(name), first_of(values));
}

#endif  // WRENLY_HAVE_TAGLIB

const util::Regex& bpm_filename_rx() {
  // Digits are ASCII only: the number is read as a whole BPM value.
  static const util::Regex rx("(?<![a-zA-Z0-9])([0-9]{2,3})\\s*[ _\\-]?\\s*bpm(?![a-zA-Z0-9])", util::Regex::kCaseless);
  return rx;
}

}  // namespace

bool ensure_tag_reader() {
  int state = g_tag_reader_state.load();
  if (state >= 0) return state == 1;
#ifdef WRENLY_HAVE_TAGLIB
  // The listener is static so it outlives every later tag read; it is installed only when the
  // cached state is still unknown.
  static QuietTagLib quiet;
  TagLib::setDebugListener(&quiet);
  g_tag_reader_state.store(1);
  return true;
#else
  g_tag_reader_state.store(0);
  return false;
#endif
}

std::optional<bool> tag_reader_state() {
  int state = g_tag_reader_state.load();
  if (state < 0) return std::nullopt;
  return state == 1;
}

std::optional<TagFields> read_tag_fields(const std::string& path) {
  if (!ensure_tag_reader()) return std::nullopt;
#ifdef WRENLY_HAVE_TAGLIB
  try {
    const std::filesystem::path fs_path = util::to_path(path);
    // The false argument skips reading audio properties, since only tags are needed.
    TagLib::FileRef ref(fs_path.c_str(), false);
    TagLib::File* file = ref.file();
    // A file the library cannot identify or parse yields none rather than an empty field list.
    if (ref.isNull() || !file || !file->isValid()) return std::nullopt;
    TagFields out;
    // The most specific file types are tested first; an AIFF file's tag() is its ID3v2 tag, and
    // the Ogg branch tests the generic tag because several Ogg formats share the Xiph comment.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
      if (mpeg->hasID3v2Tag()) id3v2_fields(mpeg->ID3v2Tag(), out);
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
      if (wav->hasID3v2Tag()) id3v2_fields(wav->ID3v2Tag(), out);
      if (wav->hasInfoTag()) info_fields(wav->InfoTag(), out);
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
      if (aiff->hasID3v2Tag()) id3v2_fields(aiff->tag(), out);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
      mp4_fields(mp4->tag(), out);
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
      if (flac->hasXiphComment()) xiph_fields(flac->xiphComment(), out);
    } else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
      xiph_fields(xiph, out);  // Ogg Vorbis, Opus, Speex and Ogg FLAC
    } else {
      property_fields(file, out);
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;  // counts as a file the tag library could not open
  }
#else
  (void)path;
  return std::nullopt;
#endif
}

std::string coerce_tag_text(std::string_view value) {
  // NUL, space, tab, CR and LF are stripped at both ends before the general trim; the explicit
  // length of 5 keeps the leading NUL in the set.
  return util::trim(util::strip_chars(value, std::string_view("\0 \t\r\n", 5)));
}

BpmKey bpm_key_from_fields(const TagFields& fields) {
  BpmKey out;
  // Takes the first field with exactly this name whose cleaned text is not empty, so an empty
  // earlier field does not block a later one.
  auto direct = [&](std::string_view name, std::optional<std::string>& slot) {
    for (const TagField& f : fields) {
      if (f.name != name) continue;
      std::string text = coerce_tag_text(f.value);
      if (!text.empty()) {
        slot = std::move(text);
        return;
      }
    }
  };
  direct("TBPM", out.bpm);
  direct("TKEY", out.key);
  // This second pass fills only slots still empty, by looser names. For tempo it takes any name
  // containing bpm, such as TXXX:BPM, or the MP4 tmpo atom. For key it takes initialkey, key or a
  // name ending in :key, such as TXXX:key. Fields are visited in order, so the first match wins.
  for (const TagField& f : fields) {
    if (out.bpm && out.key) break;
    std::string text = coerce_tag_text(f.value);
    if (text.empty()) continue;
    const std::string name = util::to_lower(f.name);
    if (name.find("bpm") != std::string::npos || name == "tmpo") {
      // A tempo atom holding 0 means no tempo and is not taken.
      if (!out.bpm && !(name == "tmpo" && text == "0")) out.bpm = std::move(text);
    } else if (name.find("initialkey") != std::string::npos || name == "key" ||
               (name.size() >= 4 && name.compare(name.size() - 4, 4, ":key") == 0)) {
      if (!out.key) out.key = std::move(text);
    }
  }
  return out;
}

BpmKey read_audio_tags(const std::string& path) {
  BpmKey out;
  // An empty path or missing file gives no values without touching either reader.
  if (path.empty() || !util::file_exists(path)) return out;
  if (ensure_tag_reader()) {
    if (std::optional<TagFields> fields = read_tag_fields(path)) out = bpm_key_from_fields(*fields);
  }
  // The legacy reader runs whenever a value is still missing, including when the tag library is
  // absent or could not open the file. It fills only empty slots, so tag library values win.
  if (!out.bpm || !out.key) {
    BpmKey legacy = detect_id3_bpm_key_legacy(path);
    if (!out.bpm && legacy.bpm) out.bpm = std::move(legacy.bpm);
    if (!out.key && legacy.key) out.key = std::move(legacy.key);
  }
  return out;
}

std::optional<int> detect_bpm_from_filename(std::string_view name) {
  const std::string base = util::base_name(name);
  // Only the base name is searched, so digits in folder names never count. beat_140bpm.wav gives
  // 140. 1400bpm gives nothing, because the number must be two or three digits with no letter or
  // digit before it.
  for (const util::RegexMatch& m : bpm_filename_rx().find_all(base)) {
    const std::string digits = m.group(base, 1);
    int64_t value = 0;
    if (!util::parse_int64(digits, value)) continue;
    // A match outside MIN_BPM..MAX_BPM is skipped, and the next match in the name is tried.
    if (value >= MIN_BPM && value <= MAX_BPM) return static_cast<int>(value);
  }
  return std::nullopt;
}

}  // namespace wrenly::metadata
