// Name tokens: how project and audio file names are cut into lower-case word tokens.
//
// Loose tokens keep every word; core tokens drop the words that say how a file was rendered
// ("master", "wav", "final", ...), "ver"/"version"/"mix" and small numbers. A name is tokenized once
// into NameForms, which also carries the compact data the render scorer compares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::scan {

// Words that say how a file was rendered, not which song it is.
inline constexpr std::array<std::string_view, 34> AUDIO_NOISE_WORDS = {
    "bpm",     "m4a",      "mp3",     "ogg",      "ref",       "vox",      "wav",      "aiff",     "demo",
    "flac",    "inst",     "mono",    "wave",     "clean",     "dirty",    "final",    "rough",    "vocal",
    "bounce",  "export",   "master",  "render",   "stereo",    "tagged",   "bounced",  "mixdown",  "preview",
    "exported", "mastered", "mixdowns", "rendered", "untagged", "premaster", "reference"};

// Words that recur across a whole library: they may support a match, never carry one.
inline constexpr std::array<std::string_view, 8> AUDIO_WEAK_IDENTITY_TOKENS = {
    "beat", "prod", "type", "beats", "project", "session", "producer", "instrumental"};

// Musical key notation, matched against a whole token, ignoring case (gm, ebm, c#, amin, fmajor).
inline constexpr std::string_view KEY_NOTATION_PATTERN = "^[a-g][#b\u266D]?(?:m|min|maj|minor|major)?$";

// Producer tags removed from the lower-cased name, in this order, each match by one space:
// a [...] group holding the word "prod" (closed or running to the end), the same in (...),
// and an @handle. Word characters are letters and digits of every script and "_".
inline constexpr std::array<std::string_view, 3> PRODUCER_TAG_PATTERNS = {
    R"(\[[^\]]*(?<![\p{L}\p{N}_])prod(?![\p{L}\p{N}_])[^\]]*(?:\]|$))",
    R"(\([^)]*(?<![\p{L}\p{N}_])prod(?![\p{L}\p{N}_])[^)]*(?:\)|$))",
    R"(@[a-z0-9][\p{L}\p{N}_.]*)"};

// Tokens of a name in name order, duplicates kept. strip_noise gives the core tokens.
std::vector<std::string> tokenize_name(std::string_view value, bool strip_noise = false);
// The tokens joined by single spaces ("" when there are none).
std::string normalized_name(std::string_view value, bool strip_noise = false);

// Both token lists of one name from a single pass.
struct NameTokens {
  std::vector<std::string> loose;
  std::vector<std::string> core;
};
NameTokens tokenize_both(std::string_view value);
// Tokens joined by single spaces.
std::string join_tokens(const std::vector<std::string>& tokens);

// Steps of the tokenizer, callable alone. strip_producer_tags works on the text as given (the
// tokenizer hands it the lower-cased name; the patterns are lower case).
std::string strip_producer_tags(std::string_view value);
// NFKD, then every character with a non-zero canonical combining class dropped ("Café" -> "Cafe").
std::string fold_accents(std::string_view value);
// Full Unicode lower-casing (as the tokenizer's first step does it).
std::string lower_full(std::string_view value);

bool is_audio_noise_word(std::string_view token);
// True for weak identity words, all-digit tokens and key notation.
bool is_generic_match_token(std::string_view token);
bool is_key_notation(std::string_view token);
// True for a token the core drops (noise words, ver/version/mix, numbers of one or two digits
// optionally after one "0").
bool is_core_dropped_token(std::string_view token);

// The version number at the end of a name (Harbor_7 -> 7, Night Shift v2 -> 2, Glow 4 Master -> 4);
// none for tempos (three digits), for a number that is the whole name, and when nothing follows a word.
std::optional<int> trailing_version_number(std::string_view value);
std::optional<int> trailing_version_number_of_tokens(const std::vector<std::string>& loose_tokens);

// What a name says about which take of a song it is. A tempo is stated only next to "bpm"
// ("140bpm", "140 bpm", "bpm 140"; 40 to 300); a version by "v", "ver" or "version" followed by a
// number ("v3", "Ver 2"), else by the trailing version number unless that is the tempo
// ("Horizon 88 bpm"). The last statement counts.
std::optional<int> stated_tempo_of_tokens(const std::vector<std::string>& loose_tokens);
std::optional<int> stated_version_of_tokens(const std::vector<std::string>& loose_tokens);
// The name without the copy counters file managers append ("Halo v2 (3)" -> "Halo v2"): a copy of a
// render states no version of its own.
std::string_view without_copy_counters(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Interned tokens. Every token text gets a process-wide id; the id also carries the token's length
// (in characters, capped at 127) and whether it is generic, so comparisons never look text up.
using TokenId = uint32_t;
TokenId intern_token(std::string_view token);
// The id of a token already seen, or none (then no name holds it).
std::optional<TokenId> find_token(std::string_view token);
inline constexpr unsigned token_id_length(TokenId id) { return id & 0x7Fu; }
inline constexpr bool token_id_generic(TokenId id) { return (id & 0x80u) != 0; }

// A name tokenized once: the forms the render scorer needs on either side (project or audio).
struct NameForms {
  std::string loose;                // loose tokens joined by spaces
  std::string core;                 // core tokens joined by spaces; empty when the name has none
  std::vector<std::string> tokens;  // core tokens, or the loose tokens when there is no core token
  std::vector<TokenId> token_ids;   // ids of `tokens`, same order
  std::vector<TokenId> id_set;      // the distinct ids, sorted
  std::optional<int> trailing_version;
  std::optional<int> stated_tempo;    // stated_tempo_of_tokens of the loose tokens
  std::optional<int> stated_version;  // stated_version_of_tokens of the loose tokens
  // Character counts of core_or_loose() (a-z, 0-9, '#', ' '), for a cheap bound on the similarity.
  std::array<uint16_t, 38> char_counts{};
  bool counts_valid = false;        // false for absurdly long names: no bound is taken from them

  // The core name, or the loose name when the core is empty (what the scorer compares).
  const std::string& core_or_loose() const { return core.empty() ? loose : core; }
};

// Tokenizes a project name (without extension) or an audio file's stem.
NameForms make_name_forms(std::string_view name);

}  // namespace wrenly::scan
