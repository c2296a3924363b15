/*
 * Scores how urgently a beat needs work and picks its next action, from its tags, rating, review
 * flag, render state and bounce status. Both functions treat missing metadata as an empty
 * BeatMeta. Both read the bounce status through status_for, which answers empty for non-FL
 * projects, else the caller's status when given, else rendrel's computed status. The score sums
 * weighted reasons, is clamped to 0..100 and is labelled by band; the next action is the first
 * matching rule in a fixed order.
 */
#include "api/priority.h"

#include "rendrel/state.h"
#include "util/text.h"

#include <algorithm>

namespace wrenly::api {

namespace {

bool has_tag(const library::BeatMeta& m, const char* tag) {
  return std::find(m.tags.begin(), m.tags.end(), tag) != m.tags.end();
}

// The status the rules read: empty for projects that are not FL Studio projects.
std::string status_for(const PriorityInput& beat, const library::BeatMeta* meta, const std::string& fmt,
                       const std::optional<std::string>& given, const std::string& render_state) {
  if (!has_bounce_status(beat.flp_path)) return "";
  if (given) return *given;
  return rendrel::effective_bounce_status(beat.id, beat.flp_path, meta, fmt, render_state, beat.latest_export_path,
                                          beat.has_export, nullptr);
}

}  // namespace

// Only a path ending in .flp, in any case, has a bounce status.
bool has_bounce_status(const std::string& flp_path) { return util::ends_with_icase(flp_path, ".flp"); }

Priority smart_priority_for_beat(const PriorityInput& beat, const library::BeatMeta* meta_in,
                                 const std::string& bounce_fmt, const std::optional<std::string>& bounce_status) {
  static const library::BeatMeta kEmpty;
  const library::BeatMeta& meta = meta_in ? *meta_in : kEmpty;
  std::string render_state = util::to_lower_ascii(beat.export_state);
  // An empty export state is read as "missing" by the rules below; status_for still gets the raw
  // value.
  if (render_state.empty()) render_state = "missing";
  std::string status = status_for(beat, meta_in, bounce_fmt, bounce_status, beat.export_state);
  bool reviewed = library::effective_reviewed_from_user_data(meta);
  // Audio other than a render also counts as a preview.
  bool has_preview = beat.has_export || beat.has_other_audio;
  bool current_render = has_preview && render_state != "outdated";

  Priority p;
  auto add = [&](int weight, const char* reason) {
    p.score += weight;
    p.reasons.emplace_back(reason);
  };
  if (has_tag(meta, library::TAG_MUST_FINISH)) add(45, "Must finish tag");
  if (has_tag(meta, library::TAG_HIDDEN_GEM)) add(22, "Hidden gem");
  if (has_tag(meta, library::TAG_FOR_SALE)) add(18, "For sale");
  if (meta.rating >= 5)
    add(30, "Five-star idea");
  else if (meta.rating == 4)
    add(20, "High rating");
  else if (meta.rating == 3)
    add(8, "Mid rating");
  if (!reviewed) add(16, "Needs review");
  // At most one of the three render reasons applies, an outdated render first.
  if (render_state == "outdated" || status == "outdated")
    add(24, "Render is outdated");
  else if ((status == "never" || status == "missing") && !current_render)
    add(14, "Needs bounce");
  else if (status == "failed")
    add(28, "Failed bounce");
  if (!has_preview) add(10, "No preview linked");
  // Being reviewed with an export, or with a finished bounce, lowers the score.
  if (reviewed && (beat.has_export || status == "done")) add(-20, "Already close to done");
  if (has_tag(meta, library::TAG_TRASH)) add(-80, "Trash tag");

  // Must finish (45) + five stars (30) + needs review (16) + outdated (24) = 115, clamped to 100,
  // "Critical"; a reviewed trash beat with no other reasons falls to 0, "Done / parked".
  p.score = std::clamp(p.score, 0, 100);
  p.label = p.score >= 70 ? "Critical" : p.score >= 45 ? "High" : p.score >= 22 ? "Medium" : p.score >= 1 ? "Low" : "Done / parked";
  // Reasons keep the order they were added in; only the first five are kept.
  if (p.reasons.size() > 5) p.reasons.resize(5);
  return p;
}

std::string next_action_for_beat(const PriorityInput& beat, const library::BeatMeta* meta_in,
                                 const std::string& bounce_fmt, const std::optional<std::string>& bounce_status) {
  static const library::BeatMeta kEmpty;
  const library::BeatMeta& meta = meta_in ? *meta_in : kEmpty;
  // The render state prefers render_state over export_state, while the status below prefers
  // export_state.
  std::string render_state = util::to_lower_ascii(beat.render_state.empty() ? beat.export_state : beat.render_state);
  std::string status = status_for(beat, meta_in, bounce_fmt, bounce_status,
                                  beat.export_state.empty() ? beat.render_state : beat.export_state);
  bool reviewed = library::effective_reviewed_from_user_data(meta);
  // Any export, output path or hand-linked audio counts as a render unless it is outdated.
  bool current_render = render_state != "outdated" &&
                        (beat.has_export || !beat.latest_export_path.empty() || !beat.bounce_output_path.empty() ||
                         beat.has_exports.value_or(false) || beat.has_linked_audio.value_or(false));
  bool any_audio = current_render || beat.has_other_audio;

  // Rules are tried in order, so a trash tag overrides every other state.
  if (has_tag(meta, library::TAG_TRASH)) return "Park / ignore";
  if (status == "failed") return "Fix failed render";
  if (status == "outdated" || render_state == "outdated") return "Update render";
  if ((status == "never" || status == "missing") && !current_render) return "Bounce render";
  if (!any_audio) return "Link preview";
  if (meta.rating >= 4 && !reviewed) return "Final review";
  if (!reviewed) return "Review render";
  if (meta.bpm.empty() || meta.key.empty() || meta.genre.empty()) return "Add metadata";
  return "Ready";
}

}  // namespace wrenly::api
