#include "crumbs_core/classify.h"

#include <algorithm>
#include <array>

#include "crumbs_core/notes.h"
#include "util/regex.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace {

struct TextRule {
  const char* category;
  util::Regex pattern;
};

// Tried in order on one lower-cased text; the first match wins. Word boundaries count letters
// and digits of any script and the underscore as word characters (UCP).
const std::vector<TextRule>& text_rules() {
  static const std::vector<TextRule> rules = [] {
    std::vector<TextRule> r;
    r.push_back({"snare", util::Regex(R"(snare|\b(?:clap|rim)\b)")});
    r.push_back({"kick", util::Regex(R"(\bkick(?:\b|[_ -]?\d))")});
    r.push_back({"hat", util::Regex(R"(\b(?:hi[ -]?hat|hihat|hat|openhat|closedhat)\b)")});
    r.push_back({"808", util::Regex(R"(\b(?:808|sub(?:bass)?)\b)")});
    r.push_back({"perc", util::Regex(R"(\b(?:perc|percussion|tom|shaker|bongo|conga)\b)")});
    r.push_back({"chord", util::Regex(R"(\b(?:chord|pad)\b)")});
    r.push_back({"melody", util::Regex(R"(\b(?:melo|melody|lead|pluck|piano|keys|guitar|bell)\b)")});
    r.push_back({"fx", util::Regex(R"(\b(?:fx|effect|impact|riser|sweep|texture|vox|vocal)\b)")});
    return r;
  }();
  return rules;
}

std::optional<std::string> category_of_text(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const std::string lower = util::to_lower(text);
  for (const TextRule& rule : text_rules()) {
    if (rule.pattern.search(lower)) return std::string(rule.category);
  }
  return std::nullopt;
}

std::optional<std::string> category_of_stats(const std::vector<NoteRow>& rows, std::optional<double> bars) {
  if (rows.empty()) return std::nullopt;
  int lo = rows.front().midi, hi = rows.front().midi;
  double total_length = 0;
  for (const NoteRow& r : rows) {
    lo = std::min(lo, r.midi);
    hi = std::max(hi, r.midi);
    total_length += static_cast<double>(std::max<int64_t>(1, r.length));
  }
  const int span = hi - lo;
  const int poly = polyphony(rows);
  const double b = (!bars || *bars == 0) ? 1.0 : *bars;
  const double density = static_cast<double>(rows.size()) / std::max(b, 0.25);
  const double avg_length = total_length / static_cast<double>(rows.size());
  if (hi <= 48 && poly <= 1 && density <= 4 && avg_length >= 48) return "808";
  if (span <= 5 && density >= 8 && avg_length <= 48) return "hat";
  if (poly >= 3) return "chord";
  if (span >= 7) return "melody";
  return std::nullopt;
}

}  // namespace

bool is_category(std::string_view text) {
  return std::find(CATEGORIES.begin(), CATEGORIES.end(), text) != CATEGORIES.end();
}

std::pair<std::string, std::string> classify_crumb(const std::string& name,
                                                   const std::optional<std::string>& source_path,
                                                   const std::vector<NoteRow>* rows,
                                                   std::optional<double> bars) {
  if (auto c = category_of_text(name)) return {*c, "name"};
  if (source_path) {
    if (auto c = category_of_text(*source_path)) return {*c, "path"};
  }
  if (rows) {
    if (auto c = category_of_stats(*rows, bars)) return {*c, "stats"};
  }
  return {"unknown", "unknown"};
}

}  // namespace wrenly::crumbs
