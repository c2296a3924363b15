/*
 * Checks the name tokenizer and its helpers against fixed tables: each row gives a raw name and
 * what the functions should return, and a loop compares every row. The tables cover the loose and
 * core token lists, the joined normalized text, the single steps (producer tags, accents,
 * lower-casing), generic tokens, trailing and stated version numbers, stated tempo, and the
 * NameForms bundle with its interned token ids. tokenize_name and tokenize_both are held to the
 * same rows, so the two paths must stay in step.
 */
#include "scan/tokens.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wrenly::scan {
namespace {

using Tokens = std::vector<std::string>;

// One row: the raw name, the tokens expected from a plain call, and the tokens expected when the
// second argument asks for the core list.
struct TokenCase {
  const char* name;
  Tokens loose;
  Tokens core;
};

// The rows are grouped by the rule they pin down, and the comments inside the table name each
// rule.
TEST(Tokenizer, NamesGiveLooseAndCoreTokens) {
  const TokenCase cases[] = {
      // The documented examples.
      {"Night Shift v2", {"night", "shift", "v", "2"}, {"night", "shift", "v"}},
      {"Beat_140bpm", {"beat", "140", "bpm"}, {"beat", "140"}},
      {"Summer 7 (Final Mix)", {"summer", "7", "final", "mix"}, {"summer"}},
      {"Rock & Roll {Draft}", {"rock", "and", "roll", "draft"}, {"rock", "and", "roll", "draft"}},
      {"Hook [prod. Lumen] @lumenbeats", {"hook"}, {"hook"}},
      {"Track 1.5", {"track", "1"}, {"track"}},
      {"Velvet feat. Ana v2", {"velvet", "feat", "ana", "v", "2"}, {"velvet", "feat", "ana", "v"}},
      {"07", {"07"}, {}},
      {"Caf\u00e9 Noir", {"cafe", "noir"}, {"cafe", "noir"}},
      // Extension: only the last one goes, and only when something other than dots precedes it.
      {"Night Shift.flp", {"night", "shift"}, {"night", "shift"}},
      {"song.v2.wav", {"song", "v", "2"}, {"song", "v"}},
      {".wav", {"wav"}, {}},
      {"..hidden", {"hidden"}, {"hidden"}},
      {"dir.v2/track", {"dir", "v", "2", "track"}, {"dir", "v", "track"}},
      // Numbers: one or two digits (after an optional 0) are dropped from the core, tempos stay.
      {"Glow 007 140 12", {"glow", "007", "140", "12"}, {"glow", "140"}},
      {"Mix 2", {"mix", "2"}, {}},
      {"mix2", {"mix", "2"}, {}},
      {"Version 3 ver", {"version", "3", "ver"}, {}},
      // Key notation and "#" stay inside tokens; separators are everything else.
      {"Dark C#m 808s", {"dark", "c#m", "808", "s"}, {"dark", "c#m", "808", "s"}},
      {"a-b_c d", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
      {"a-b_c.d e", {"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}},  // text with a space is no extension
      {"a-b_c.de", {"a", "b", "c"}, {"a", "b", "c"}},
      {"Tom&Jerry", {"tom", "and", "jerry"}, {"tom", "and", "jerry"}},
      // Producer tags: a bracket group holding the word prod, open to the end, and @handles.
      {"Wave (prod by Kai", {"wave"}, {}},
      {"Sky [Producer Cut]", {"sky", "producer", "cut"}, {"sky", "producer", "cut"}},
      {"Sky [prod_x] final", {"sky", "prod", "x", "final"}, {"sky", "prod", "x"}},
      {"Sky (coprod) @me.x_y2 tail", {"sky", "coprod", "tail"}, {"sky", "coprod", "tail"}},
      {"mail@", {"mail"}, {"mail"}},
      // Unicode: full-width letters fold to ASCII, accents drop, other scripts separate.
      {"\uFF2E\uFF49\uFF47\uFF48\uFF54 \u00C9t\u00E9", {"night", "ete"}, {"night", "ete"}},
      {"Bj\u00f8rn \u041c\u0438\u0440 beat", {"bj", "rn", "beat"}, {"bj", "rn", "beat"}},
      {"\u0130stanbul", {"istanbul"}, {"istanbul"}},
      {"\u00BD step", {"1", "2", "step"}, {"step"}},
      {"Stra\u00DFe", {"stra", "e"}, {"stra", "e"}},
      {"bad\xff\xfe bytes", {"bad", "bytes"}, {"bad", "bytes"}},
      // A tag word in another script is still a word boundary for "prod".
      {"Tune [\u00e9prod X]", {"tune", "eprod", "x"}, {"tune", "eprod", "x"}},
      {"Tune [\u043fprod]", {"tune", "prod"}, {"tune", "prod"}},
      {"", {}, {}},
  };
  // Each row is checked three ways, so a change made to tokenize_name and not to tokenize_both, or
  // the reverse, fails here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokenize_name(c.name), c.loose);
    // Passing true selects the core list; for "Glow 007 140 12" that keeps "140" and drops "007"
    // and "12".
    EXPECT_EQ(tokenize_name(c.name, true), c.core);
    NameTokens both = tokenize_both(c.name);
    EXPECT_EQ(both.loose, c.loose);
    EXPECT_EQ(both.core, c.core);
  }
}

TEST(Tokenizer, NormalizedNameJoinsTokens) {
  // The loose tokens night, shift, v, 2 and master are joined with single spaces; the core form
  // drops 2 and master and gives "night shift v".
  EXPECT_EQ(normalized_name("Night Shift v2 (Master)"), "night shift v 2 master");
  EXPECT_EQ(normalized_name("Night Shift v2 (Master)", true), "night shift v");
  EXPECT_EQ(normalized_name("07", true), "");
  // Whitespace-only input has no tokens, so the result is the empty string and not a space.
  EXPECT_EQ(normalized_name("  "), "");
}

TEST(Tokenizer, StepsCallableAlone) {
  // Each tag becomes one space: "hook", its space, " " for the bracket group, the next space and "
  // " for the handle make "hook" followed by four spaces. In the second call the unclosed "(prod
  // d" runs to the end and also becomes one space.
  EXPECT_EQ(strip_producer_tags("hook [prod. lumen] @lumenbeats"), "hook    ");
  EXPECT_EQ(strip_producer_tags("a (prod b) c (prod d"), "a   c  ");
  // Works on the text as given: the tokenizer lower-cases first.
  EXPECT_EQ(strip_producer_tags("Hook [Prod. X]"), "Hook [Prod. X]");
  EXPECT_EQ(fold_accents("Caf\u00e9 na\u00efve \uFF21"), "Cafe naive A");
  EXPECT_EQ(fold_accents("plain"), "plain");
  EXPECT_EQ(lower_full("\u0130I\u00C9\u03A3"), "i\u0307i\u00E9\u03C3");
}

// A token counts as generic on its whole text: "gm" and "Gm" do, while "gmaj7", "140bpm" and
// "beatz" do not, and neither do the empty string and a lone "#".
TEST(Tokenizer, GenericTokens) {
  struct Case {
    const char* token;
    bool generic;
  } cases[] = {
      {"beat", true},    {"instrumental", true}, {"prod", true},   {"140", true},   {"07", true},
      {"gm", true},      {"ebm", true},          {"c#", true},     {"amin", true},  {"fmajor", true},
      {"bb", true},      {"Gm", true},           {"b\u266Dm", true}, {"a", true},   {"hm", false},
      {"gmaj7", false},  {"cminor2", false},     {"night", false}, {"", false},     {"140bpm", false},
      {"beatz", false},  {"#", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(is_generic_match_token(c.token), c.generic);
  }
}

// Rows show when a trailing version is found: "Glow 04 final wav" gives 4, while three digits
// ("Scary 132", "Song 007"), a lone number ("7") and a leading one ("2 Master") give none.
TEST(Tokenizer, TrailingVersionNumber) {
  struct Case {
    const char* name;
    std::optional<int> version;
  } cases[] = {
      {"Harbor_7", 7},         {"Night Shift v2", 2},  {"Glow 4 Master", 4},      {"Scary 132", std::nullopt},
      {"7", std::nullopt},     {"mix2", 2},            {"Glow 04 final wav", 4},  {"Master", std::nullopt},
      {"", std::nullopt},      {"Song v2 mix", std::nullopt}, {"2 Master", std::nullopt}, {"Song 007", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trailing_version_number(c.name), c.version);
  }
}

// A tempo needs "bpm" next to its number and a value in range; a bare "140" is no tempo, and "Beat
// 400 bpm" gives none.
TEST(Tokenizer, StatedTempoAndVersion) {
  struct Case {
    const char* name;
    std::optional<int> tempo, version;
  } cases[] = {
      {"hard drill type beat 145bpm", 145, std::nullopt},
      {"Orbit 140 bpm v3", 140, 3},
      {"bpm 90 Sketch", 90, std::nullopt},
      {"150bpm Nova Gm", 150, std::nullopt},
      {"Velvet Rain 140 Gm", std::nullopt, std::nullopt},  // a bare number is no tempo
      {"Beat 400 bpm", std::nullopt, std::nullopt},        // out of range
      {"Lagoon Ver 2 drums", std::nullopt, 2},
      {"Lagoon version 4", std::nullopt, 4},
      {"Night Shift_v3 (Master)", std::nullopt, 3},
      {"Glow 4 Master", std::nullopt, 4},  // the trailing version number counts too
      {"Glow v2 v5", std::nullopt, 5},
      {"Halo 120 Gm v2 (3)", std::nullopt, 2},  // a copy counter is no version
      {"Tosokeax Drift (2) (2)", std::nullopt, std::nullopt},
      {"Kureal Horizon_v4 88bpm", 88, 4},
      {"Kureal Horizon 88 bpm", 88, std::nullopt},  // the tempo is no trailing version
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both values come from one make_name_forms call, so they are checked together for each row.
    NameForms f = make_name_forms(c.name);
    EXPECT_EQ(f.stated_tempo, c.tempo);
    EXPECT_EQ(f.stated_version, c.version);
  }
}

TEST(NameForms, CoreFallsBackToLoose) {
  // Both "mix" and "2" are dropped from the core, so core is empty and core_or_loose returns the
  // loose text instead.
  NameForms f = make_name_forms("Mix 2");
  EXPECT_EQ(f.loose, "mix 2");
  EXPECT_EQ(f.core, "");
  EXPECT_EQ(f.core_or_loose(), "mix 2");
  EXPECT_EQ(f.tokens, (Tokens{"mix", "2"}));
  EXPECT_EQ(f.trailing_version, 2);

  // A repeated word keeps a position in token_ids but appears once in id_set: three ids, two
  // distinct.
  NameForms g = make_name_forms("Beat Beat Night");
  EXPECT_EQ(g.tokens, (Tokens{"beat", "beat", "night"}));
  EXPECT_EQ(g.token_ids.size(), 3u);
  EXPECT_EQ(g.id_set.size(), 2u);
  EXPECT_EQ(g.token_ids[0], g.token_ids[1]);
}

TEST(NameForms, InternedIdsCarryLengthAndGenericFlag) {
  TokenId night = intern_token("night");
  // Interning the same text again returns the same id.
  EXPECT_EQ(intern_token("night"), night);
  EXPECT_EQ(token_id_length(night), 5u);
  EXPECT_FALSE(token_id_generic(night));
  EXPECT_TRUE(token_id_generic(intern_token("140")));
  // The length stored with an id is capped: a 300-character token reports 127.
  EXPECT_EQ(token_id_length(intern_token(std::string(300, 'x'))), 127u);
  // find_token only looks up and does not add, so a token never interned gives no value.
  EXPECT_FALSE(find_token("never-seen-token-zzq").has_value());
  EXPECT_EQ(find_token("night"), night);
}

}  // namespace
}  // namespace wrenly::scan
