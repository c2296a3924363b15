// Tags through the tag library with the program's field names, the field rules, tag text and
// tempo in file names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "metadata/tags.h"
#include "support/temp_dir.h"

#ifdef WRENLY_HAVE_TAGLIB
#include <taglib/aifffile.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#endif

using namespace wrenly::metadata;
using namespace wrenly::metadata::testing;
using wrenly::test::TempDir;

namespace {

// Wraps a literal as a present value so the expected BpmKey cases stay short.
std::optional<std::string> some(const char* s) { return std::string(s); }

// NULs and white space, including the Unicode no-break and em spaces, are removed only at the
// ends: "12 8" keeps its inner space, and a value of only NULs becomes empty.
TEST(TagText, Coercion) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"140", "140"},
      {std::string("\0 140\t\r\n", 8), "140"},
      {std::string(" Am\0\0", 5), "Am"},
      {"\xC2\xA0" "F#m\xE2\x80\x83", "F#m"},  // no-break and em spaces count as white space
      {std::string("\0\0", 2), ""},
      {"12 8", "12 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(coerce_tag_text(c.in), c.out);
}

// Fields are scanned in their given order, but TBPM takes the tempo even after a user frame has
// set it. Otherwise the first matching field of each kind wins, as in the 90 over 91 and A over B
// case. Names that merely contain "key" (MONKEY, KEYWORDS, IKEY) do not count, a blank value is
// skipped rather than taken, and an MP4 tmpo of 0 counts as no tempo.
TEST(TagFieldsRules, NamesAndOrder) {
  struct Case {
    const char* label;
    TagFields fields;
    BpmKey expected;
  };
  const std::vector<Case> cases = {
      {"ID3 frames", {{"TIT2", "x"}, {"TBPM", "140"}, {"TKEY", "Am"}}, {some("140"), some("Am")}},
      {"TBPM wins over an earlier user frame", {{"TXXX:BPM", "92"}, {"TBPM", "140"}}, {some("140"), {}}},
      {"user frames", {{"TXXX:BPM", "92"}, {"TXXX:INITIALKEY", "Gm"}}, {some("92"), some("Gm")}},
      {"name ending in :key", {{"TXXX:KEY", "Bm"}}, {{}, some("Bm")}},
      {"Xiph comments", {{"BPM", "128"}, {"INITIALKEY", "Dm"}}, {some("128"), some("Dm")}},
      {"a field named key", {{"KEY", "Em"}}, {{}, some("Em")}},
      {"comment described initialkey", {{"COMM:initialkey:eng", "C"}}, {{}, some("C")}},
      {"key-like names that are not keys", {{"TXXX:MONKEY", "x"}, {"TXXX:KEYWORDS", "y"}, {"IKEY", "z"}}, {}},
      {"first match of each kind", {{"TXXX:BPM", "90"}, {"BPM", "91"}, {"KEY", "A"}, {"TXXX:KEY", "B"}}, {some("90"), some("A")}},
      {"empty values are skipped", {{"TBPM", " "}, {"TKEY", ""}, {"BPM", "100"}, {"INITIALKEY", "F"}}, {some("100"), some("F")}},
      {"values are trimmed", {{"TBPM", std::string(" 140\0", 5)}}, {some("140"), {}}},
      {"MP4 tempo atom", {{"tmpo", "124"}, {"----:com.apple.iTunes:initialkey", "C#m"}}, {some("124"), some("C#m")}},
      {"MP4 tempo atom of 0 is unset", {{"tmpo", "0"}}, {}},
      {"bpm found in a longer name", {{"----:com.apple.iTunes:BPM", "87"}}, {some("87"), {}}},
  };
  // The whole BpmKey is compared, so an unexpected extra match also fails.
  for (const Case& c : cases) EXPECT_EQ(bpm_key_from_fields(c.fields), c.expected) << c.label;
}

// A tempo needs a number standing as its own word, followed by "bpm" as a whole word with at most
// one separator between them. Only values inside the accepted range count: 30, 301 and 1800 fail
// while 40 passes, and an out-of-range match is passed over for a later one. Only the last path
// part is searched, with either slash style.
TEST(FilenameBpm, Patterns) {
  struct Case {
    const char* name;
    std::optional<int> bpm;
  };
  const std::vector<Case> cases = {
      {"Beat_140bpm.wav", 140},
      {"track_92_bpm.flp", 92},
      {"loop 92 BPM.wav", 92},
      {"track-128_bpm", 128},
      {"Night Shift 92bpm.flp", 92},
      {"Beat 140 - bpm.wav", 140},
      {"Beat 140 -- bpm.wav", std::nullopt},  // one separator at most
      {"a140bpm.wav", std::nullopt},
      {"Beat 140bpms.wav", std::nullopt},
      {"30bpm.wav", std::nullopt},
      {"Loop 1800bpm", std::nullopt},
      {"301bpm.wav", std::nullopt},
      {"40bpm 300bpm", 40},
      {"20bpm then 95bpm", 95},  // the first match in range
      {"C:\\Beats\\150bpm\\Night Shift.flp", std::nullopt},  // folders are not looked at
      {"/beats/150bpm/Night 99bpm.flp", 99},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_bpm_from_filename(c.name), c.bpm) << c.name;
}

// Each kind of failure, whether an empty path, a missing file, a folder, a five-byte tag header or
// an untagged WAV, gives an empty result rather than an error.
TEST(AudioTags, MissingAndUntaggedFiles) {
  TempDir dir;
  EXPECT_EQ(read_audio_tags(""), BpmKey{});
  EXPECT_EQ(read_audio_tags(dir.file("missing.mp3")), BpmKey{});
  EXPECT_EQ(read_audio_tags(dir.path()), BpmKey{});  // a folder
  EXPECT_EQ(read_audio_tags(dir.write("tiny.mp3", "ID3\x03\x00")), BpmKey{});
  EXPECT_EQ(read_audio_tags(dir.write("plain.wav", text_of(wav_audio()))), BpmKey{});
}

#ifdef WRENLY_HAVE_TAGLIB

namespace id3 = TagLib::ID3v2;

// The text is given as UTF-8 and stored in the frame's own encoding. The tag takes ownership of
// the frame once it is added.
void add_text(id3::Tag* tag, const char* id, const char* text, TagLib::String::Type enc = TagLib::String::Latin1) {
  auto* f = new id3::TextIdentificationFrame(TagLib::ByteVector(id), enc);
  f->setText(TagLib::String(text, TagLib::String::UTF8));
  tag->addFrame(f);
}

// A TXXX frame, which read_tag_fields names "TXXX:" followed by its description.
void add_user(id3::Tag* tag, const char* description, const char* value) {
  tag->addFrame(new id3::UserTextIdentificationFrame(TagLib::String(description), TagLib::StringList(TagLib::String(value))));
}

TEST(AudioTags, ReaderIsAvailable) {
  // After ensure_tag_reader succeeds, the cached state reports the reader as present.
  EXPECT_TRUE(ensure_tag_reader());
  EXPECT_EQ(tag_reader_state(), std::optional<bool>(true));
}

TEST(AudioTags, Mp3Id3v24) {
  TempDir dir;
  const std::string path = dir.write("Night Shift.mp3", text_of(mp3_audio()));
  {
    TagLib::MPEG::File f(path.c_str());
    id3::Tag* tag = f.ID3v2Tag(true);
    add_text(tag, "TIT2", "Night Shift");
    add_text(tag, "TBPM", "140");
    add_text(tag, "TKEY", "Am");
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, id3::v4));
  }
  std::optional<TagFields> fields = read_tag_fields(path);
  ASSERT_TRUE(fields);
  // The three frames come back in the order written, TBPM second.
  ASSERT_EQ(fields->size(), 3u);
  EXPECT_EQ((*fields)[1].name, "TBPM");
  EXPECT_EQ(read_audio_tags(path), (BpmKey{some("140"), some("Am")}));
  // The program's own reader finds the same in the same file.
  EXPECT_EQ(detect_id3_bpm_key_legacy(path), (BpmKey{some("140"), some("Am")}));
}

TEST(AudioTags, Mp3Id3v23Utf16) {
  TempDir dir;
  const std::string path = dir.write("utf16.mp3", text_of(mp3_audio()));
  const char* sharp = "F\xE2\x99\xAF" "m";
  {
    TagLib::MPEG::File f(path.c_str());
    id3::Tag* tag = f.ID3v2Tag(true);
    // UTF-16 frames in a v2.3 tag, with a non-ASCII key that must come back as the same UTF-8
    // text.
    add_text(tag, "TBPM", "92", TagLib::String::UTF16);
    add_text(tag, "TKEY", sharp, TagLib::String::UTF16);
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, id3::v3));
  }
  EXPECT_EQ(read_audio_tags(path), (BpmKey{some("92"), some(sharp)}));
  // A UTF-16 tempo frame decoded by its encoding byte, not as Latin-1 bytes.
  EXPECT_EQ(detect_id3_bpm_key_legacy(path), (BpmKey{some("92"), some(sharp)}));
}

TEST(AudioTags, Mp3UserFramesAndComments) {
  TempDir dir;
  const std::string path = dir.write("user.mp3", text_of(mp3_audio()));
  {
    TagLib::MPEG::File f(path.c_str());
    id3::Tag* tag = f.ID3v2Tag(true);
    add_user(tag, "BPM", "87");
    auto* comment = new id3::CommentsFrame(TagLib::String::Latin1);
    comment->setLanguage("eng");
    comment->setDescription("initialkey");
    comment->setText("Gm");
    tag->addFrame(comment);
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, id3::v4));
  }
  std::optional<TagFields> fields = read_tag_fields(path);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 2u);
  // User frames are named by description, and comments by description and language:
  // "COMM:initialkey:eng".
  EXPECT_EQ((*fields)[0].name, "TXXX:BPM");
  EXPECT_EQ((*fields)[0].value, "87");
  EXPECT_EQ((*fields)[1].name, "COMM:initialkey:eng");
  EXPECT_EQ(read_audio_tags(path), (BpmKey{some("87"), some("Gm")}));
  // The fallback knows only TBPM and TKEY.
  EXPECT_EQ(detect_id3_bpm_key_legacy(path), BpmKey{});
}

TEST(AudioTags, WavId3ChunkAndInfoChunk) {
  TempDir dir;
  const std::string path = dir.write("render.wav", text_of(wav_audio()));
  {
    TagLib::RIFF::WAV::File f(path.c_str());
    id3::Tag* tag = f.ID3v2Tag();
    add_text(tag, "TBPM", "128");
    add_user(tag, "KEY", "Bm");
    f.InfoTag()->setFieldText("INAM", "Render");
    ASSERT_TRUE(f.save(TagLib::RIFF::WAV::File::AllTags));
  }
  std::optional<TagFields> fields = read_tag_fields(path);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 3u);
  // The two ID3 frames come first, followed by the RIFF INFO field.
  EXPECT_EQ((*fields)[2].name, "INAM");  // RIFF INFO after the ID3 frames
  EXPECT_EQ(read_audio_tags(path), (BpmKey{some("128"), some("Bm")}));
}

TEST(AudioTags, AiffId3Chunk) {
  TempDir dir;
  const std::string path = dir.write("render.aiff", text_of(aiff_audio()));
  {
    TagLib::RIFF::AIFF::File f(path.c_str());
    id3::Tag* tag = f.tag();
    add_text(tag, "TBPM", "100");
    add_text(tag, "TKEY", "C");
    ASSERT_TRUE(f.save());
  }
  EXPECT_EQ(read_audio_tags(path), (BpmKey{some("100"), some("C")}));
}

TEST(AudioTags, FlacXiphComment) {
  TempDir dir;
  const std::string path = dir.write("render.flac", text_of(flac_audio()));
  {
    TagLib::FLAC::File f(path.c_str());
    TagLib::Ogg::XiphComment* c = f.xiphComment(true);
    c->addField("TITLE", "Render");
    // Mixed-case Xiph field names still match: "bpm" and "InitialKey".
    c->addField("bpm", "132");
    c->addField("InitialKey", "Dm");
    ASSERT_TRUE(f.save());
  }
  EXPECT_EQ(read_audio_tags(path), (BpmKey{some("132"), some("Dm")}));
}

TEST(AudioTags, M4aAtoms) {
  TempDir dir;
  const std::string path = dir.write("render.m4a", text_of(m4a_audio()));
  {
    TagLib::MP4::File f(path.c_str());
    ASSERT_TRUE(f.isValid());
    // The tempo atom holds an integer, which read_tag_fields gives back as the text "124".
    f.tag()->setItem("tmpo", TagLib::MP4::Item(124));
    f.tag()->setItem("----:com.apple.iTunes:initialkey", TagLib::MP4::Item(TagLib::StringList("C#m")));
    ASSERT_TRUE(f.save());
  }
  std::optional<TagFields> fields = read_tag_fields(path);
  ASSERT_TRUE(fields);
  // Searches the fields rather than indexing them, so only the presence of the tmpo field is
  // checked.
  bool saw_tmpo = false;
  for (const TagField& field : *fields) saw_tmpo |= field.name == "tmpo" && field.value == "124";
  EXPECT_TRUE(saw_tmpo);
  EXPECT_EQ(read_audio_tags(path), (BpmKey{some("124"), some("C#m")}));
}

TEST(AudioTags, FallbackReadsWhatTheLibraryCannotOpen) {
  // An MP3 saved with a ".wav" name: the tag library reads it as a WAV file and finds nothing;
  // the program's own reader still finds the ID3v2 tag at the start.
  TempDir dir;
  Bytes file = Id3Tag(3).frame("TBPM", text_body(Enc::utf16_bom_le, "140")).frame("TKEY", text_body(Enc::latin1, "Am")).bytes();
  Bytes audio = mp3_audio();
  file.insert(file.end(), audio.begin(), audio.end());
  const std::string path = dir.write("renamed.wav", text_of(file));
  std::optional<TagFields> fields = read_tag_fields(path);
  // Either the library cannot open the file or it finds no tempo or key, and read_audio_tags still
  // returns both from the bytes at the start of the file.
  EXPECT_TRUE(!fields || bpm_key_from_fields(*fields) == BpmKey{});
  EXPECT_EQ(read_audio_tags(path), (BpmKey{some("140"), some("Am")}));
}

#endif  // WRENLY_HAVE_TAGLIB

}  // namespace
