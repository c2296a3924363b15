// The table of the beat record's fields: every field it lists is read, written, carried by the rows
// and edited the way its kind and limits say, so a field added to the table needs nothing else.
#include "library/beat_fields.h"
#include "library/detail.h"
#include "library/library.h"

#include "util/json_text.h"

#include <gtest/gtest.h>

namespace wrenly::library {
namespace {

// ---- a value other than the default for each kind of field -----------------------------------

void set_sample(const Flag& k, std::string_view, BeatMeta& m) { m.*k.member = true; }
void set_sample(const Whole& k, std::string_view, BeatMeta& m) { m.*k.member = k.max; }
void set_sample(const Text& k, std::string_view name, BeatMeta& m) { m.*k.member = "a " + std::string(name); }
template <TextListKind K>
void set_sample(const K& k, std::string_view name, BeatMeta& m) {
  m.*k.member = {"/one/" + std::string(name), "/two/" + std::string(name)};
}
void set_sample(const Markers& k, std::string_view, BeatMeta& m) {
  m.*k.member = {Marker{"mk_0000000001", 1.5, "drop"}, Marker{"mk_0000000002", 12.25, "hook"}};
}
void set_sample(const Loop& k, std::string_view, BeatMeta& m) { m.*k.member = WaveformLoop{0.25, 0.75, false}; }
void set_sample(const Bounce& k, std::string_view, BeatMeta& m) {
  BounceEntry& e = (m.*k.member).wav;
  e.path = "/renders/a.wav";
  e.last_success_at = "2026-01-01T00:00:00Z";
  e.project_mtime_at_bounce = 1700000000.5;
  e.output_mtime = 1700000001.25;
  e.output_size = 123456;
  e.last_attempt_at = "2026-01-01T00:00:00Z";
  e.last_result = "success";
}

// A normalised record whose only non-default field is `f`.
BeatMeta with_sample(const BeatField& f) {
  BeatMeta m;
  std::visit([&](const auto& kind) { set_sample(kind, f.name, m); }, f.kind);
  return normalise_beat_meta(m);
}

// The field's member as the record's JSON writes it.
OrderedJson member_json(const BeatMeta& m, const BeatField& f) { return to_json(m)[std::string(f.name)]; }

TEST(BeatFields, EveryFieldRoundTripsThroughJsonTheStoredTextAndTheRows) {
  for (const BeatField& f : BEAT_FIELDS) {
    SCOPED_TRACE(f.name);
    const BeatMeta m = with_sample(f);
    ASSERT_NE(member_json(m, f), member_json(BeatMeta{}, f)) << "the sample does not survive normalisation";

    const std::string text = util::dump(to_json(m));
    BeatMeta fast;
    ASSERT_TRUE(detail::read_record_text(text, fast)) << "the fast reader gave up on " << text;
    EXPECT_EQ(normalise_beat_meta(fast), m);
    EXPECT_EQ(beat_meta_from_json(Json::parse(text)), m);

    // The rows write a field as the record's JSON does; the fields they do not carry, not at all
    // (the page's list view leaves out those only the full rows carry).
    for (const bool list_view : {false, true}) {
      std::string row = "{\"id\":0";
      append_row_fields(row, m, std::span<const BeatField>(&f, 1), list_view);
      row += '}';
      Json parsed = Json::parse(row);
      if (f.in_rows == InRows::Yes || (f.in_rows == InRows::Full && !list_view))
        EXPECT_EQ(parsed[std::string(f.name)], Json::parse(util::dump(member_json(m, f)))) << list_view;
      else
        EXPECT_EQ(parsed, Json({{"id", 0}})) << list_view;
    }
  }
}

TEST(BeatFields, RowsWriteTrimmedFieldsTrimmedEvenWhenChangedInMemory) {
  BeatMeta m;
  m.display_name = "  Night Shift  ";
  m.notes = "  kept  ";
  std::string row = "{\"id\":0";
  append_row_fields(row, m, beat_fields("notes", "notes"));
  append_row_fields(row, m, beat_fields("display_name", "display_name"));
  row += '}';
  EXPECT_EQ(Json::parse(row), Json({{"id", 0}, {"notes", "  kept  "}, {"display_name", "Night Shift"}}));
}

// ---- edits --------------------------------------------------------------------------------------

// `count` times the two-byte character "é".
std::string accents(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += "\u00e9";
  return s;
}

TEST(BeatFields, EditsSetEditableFieldsOnlyAndReadWhatRecordsWrite) {
  for (const BeatField& f : BEAT_FIELDS) {
    SCOPED_TRACE(f.name);
    const BeatMeta sample = with_sample(f);
    Json edit = {{std::string(f.name), Json::parse(util::dump(member_json(sample, f)))}, {"unknown", 1}};
    BeatMeta m;
    apply_field_edits(m, edit);
    if (f.editable == Editable::Yes)
      EXPECT_EQ(normalise_beat_meta(m), sample);
    else
      EXPECT_EQ(m, BeatMeta{});
  }
  BeatMeta m = with_sample(beat_field("notes"));
  apply_field_edits(m, Json::array({"notes"}));
  EXPECT_EQ(m, with_sample(beat_field("notes")));
}

TEST(BeatFields, EditsBeyondAFieldsLimitsAreHeldToThem) {
  size_t texts_checked = 0, lists_checked = 0;
  for (const BeatField& f : BEAT_FIELDS) {
    if (f.editable == Editable::No) continue;
    SCOPED_TRACE(f.name);
    const Limits l = f.edit_limits();
    const std::string name(f.name);
    // A text past the character limit, with spaces around it; the limit counts characters.
    const std::string long_text = l.max_chars ? "  " + accents(l.max_chars + 5) + "  " : "";
    const std::string cut_text = !l.max_chars ? "" : l.trim ? accents(l.max_chars) : "  " + accents(l.max_chars - 2);

    if (const Text* k = std::get_if<Text>(&f.kind); k && l.max_chars) {
      BeatMeta m;
      apply_field_edits(m, {{name, long_text}});
      EXPECT_EQ(m.*k->member, cut_text);
      ++texts_checked;
    }
    if (l.max_items) {
      Json list = Json::array();
      for (size_t i = 0; i < l.max_items + 3; ++i) list.push_back(long_text + "v" + std::to_string(i));
      BeatMeta m;
      apply_field_edits(m, {{name, list}});
      const std::vector<std::string>* kept = std::visit(
          [&](const auto& kind) -> const std::vector<std::string>* {
            if constexpr (TextListKind<std::decay_t<decltype(kind)>>)
              return &(m.*kind.member);
            else
              return nullptr;
          },
          f.kind);
      ASSERT_NE(kept, nullptr);
      ASSERT_EQ(kept->size(), l.max_items);
      const std::string first_kept = l.keep_last ? list[3].get<std::string>() : list[0].get<std::string>();
      if (l.max_chars)
        EXPECT_EQ(kept->front(), cut_text);
      else
        EXPECT_EQ(kept->front(), first_kept);
      ++lists_checked;
    }
  }
  // The walk above found the limits it is meant to check.
  EXPECT_GT(texts_checked, 0u);
  EXPECT_GT(lists_checked, 0u);
}

// ---- stored values -------------------------------------------------------------------------------

TEST(BeatFields, StoredValuesBeyondAFieldsLimitsAreHeldToThemOnEitherReader) {
  for (const BeatField& f : BEAT_FIELDS) {
    const Limits& l = f.stored;
    if (!l.max_chars && !l.max_items) continue;
    SCOPED_TRACE(f.name);
    const std::string name(f.name);
    Json record = Json::object();
    if (l.max_items) {
      record[name] = Json::array();
      for (size_t i = 0; i < l.max_items + 3; ++i) record[name].push_back("/p/" + std::to_string(i));
    } else {
      record[name] = " " + accents(l.max_chars + 5) + " ";
    }
    BeatMeta fast;
    ASSERT_TRUE(detail::read_record_text(record.dump(), fast));
    const BeatMeta read = beat_meta_from_json(record);
    EXPECT_EQ(normalise_beat_meta(fast), read);
    const OrderedJson written = member_json(read, f);
    if (l.max_items) {
      ASSERT_EQ(written.size(), l.max_items);
      EXPECT_EQ(written.front(), l.keep_last ? "/p/3" : "/p/0");
    } else {
      EXPECT_EQ(written, accents(l.max_chars));
    }
  }
}

}  // namespace
}  // namespace wrenly::library
