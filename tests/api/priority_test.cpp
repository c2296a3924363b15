/*
 * Checks smart_priority_for_beat and next_action_for_beat against a table of rows, optional beat
 * meta and optional render status, with "wav" as the format argument. Each case fixes the score,
 * the label, the ordered list of reasons and the next action. A second test shows that a queued
 * bounce output or linked audio counts as a current render.
 */
#include "api/priority.h"

#include "support/test_app.h"

#include <gtest/gtest.h>

namespace wrenly::api {
namespace {

library::BeatMeta meta_with(std::vector<std::string> tags, int rating = 0, bool reviewed = false) {
  library::BeatMeta m;
  m.tags = std::move(tags);
  m.rating = rating;
  m.reviewed = reviewed;
  return m;
}

// The id is the lower-cased form of flp_path. Defaults are a missing export with no audio at all.
PriorityInput flp_row(std::string export_state = "missing", bool has_export = false, bool other_audio = false) {
  PriorityInput in;
  in.id = "c:/beats/night.flp";
  in.flp_path = "C:/Beats/Night.FLP";
  in.export_state = std::move(export_state);
  in.has_export = has_export;
  in.has_other_audio = other_audio;
  return in;
}

struct Case {
  const char* what;
  PriorityInput row;
  std::optional<library::BeatMeta> meta;
  std::optional<std::string> status;
  int score;
  const char* label;
  std::vector<std::string> reasons;
  const char* action;
};

TEST(SmartPriorityAndNextAction, RuleTable) {
  test::TestApp app;
  library::BeatMeta done = meta_with({"\u2705 Done"});
  library::BeatMeta done_full = done;
  // Adding bpm, key and genre to a Done beat changes the action from "Add metadata" to "Ready"
  // (the two done cases).
  done_full.bpm = "140";
  done_full.key = "A minor";
  done_full.genre = {"Trap"};
  PriorityInput ableton = flp_row("outdated", true);
  // A .als project path with an outdated export: the score stays 40, and "Needs bounce" and "No
  // preview linked" drop out.
  ableton.flp_path = "/beats/x.als";
  PriorityInput with_render = flp_row("up_to_date", true);
  with_render.latest_export_path = "/beats/x.wav";

  // For example, a fresh project scores 40 (Medium) and is asked to bounce. Must finish plus
  // Hidden gem at rating 5 with an outdated render reaches 100 (Critical). The same high tags with
  // Trash fall to 35 and "Park / ignore". Other audio alone gives 16 (Low) and still asks for a
  // bounce.
  Case cases[] = {
      {"fresh project", flp_row(), std::nullopt, "never", 40, "Medium",
       {"Needs review", "Needs bounce", "No preview linked"}, "Bounce render"},
      {"urgent, clamped, five reasons", flp_row(), meta_with({"\U0001F525 Must finish", "\U0001F48E Hidden gem"}, 5),
       "outdated", 100, "Critical",
       {"Must finish tag", "Hidden gem", "Five-star idea", "Needs review", "Render is outdated"}, "Update render"},
      {"done and matched", with_render, done, "done", 0, "Done / parked", {"Already close to done"}, "Add metadata"},
      {"done with metadata", with_render, done_full, "done", 0, "Done / parked", {"Already close to done"}, "Ready"},
      {"trash", flp_row(), meta_with({"\U0001F5D1\uFE0F Trash", "\U0001F525 Must finish"}, 5), "never", 35, "Medium",
       {"Must finish tag", "Five-star idea", "Needs review", "Needs bounce", "No preview linked"}, "Park / ignore"},
      {"ableton outdated", ableton, std::nullopt, std::nullopt, 40, "Medium", {"Needs review", "Render is outdated"},
       "Update render"},
      {"failed and outdated", flp_row("outdated", true), std::nullopt, "failed", 40, "Medium",
       {"Needs review", "Render is outdated"}, "Fix failed render"},
      {"failed only", flp_row("missing", false, true), std::nullopt, "failed", 44, "Medium",
       {"Needs review", "Failed bounce"}, "Fix failed render"},
      {"rating 4 with render", with_render, meta_with({}, 4), "done", 36, "Medium", {"High rating", "Needs review"},
       "Final review"},
      {"rating 3 with render", with_render, meta_with({}, 3), "done", 24, "Medium", {"Mid rating", "Needs review"},
       "Review render"},
      // Other audio counts as a preview (and so as a current render) for the priority only.
      {"other audio only", flp_row("missing", false, true), meta_with({}, 2), "never", 16, "Low", {"Needs review"},
       "Bounce render"},
      {"for sale, reviewed, no audio", flp_row(), meta_with({"\U0001F4B8 For sale"}, 1, true), "queued", 28, "Medium",
       {"For sale", "No preview linked"}, "Link preview"},
  };
  for (auto& c : cases) {
    // Cases without meta pass nullptr, which both functions must accept.
    const library::BeatMeta* m = c.meta ? &*c.meta : nullptr;
    Priority p = smart_priority_for_beat(c.row, m, "wav", c.status);
    EXPECT_EQ(p.score, c.score) << c.what;
    EXPECT_EQ(p.label, c.label) << c.what;
    EXPECT_EQ(p.reasons, c.reasons) << c.what;
    EXPECT_EQ(next_action_for_beat(c.row, m, "wav", c.status), c.action) << c.what;
  }
}

TEST(NextAction, ACurrentRenderMayComeFromTheRenderQueueOrLinks) {
  test::TestApp app;
  PriorityInput row = flp_row("missing");
  EXPECT_EQ(next_action_for_beat(row, nullptr, "wav", std::string("missing")), "Bounce render");
  row.bounce_output_path = "/out/x.wav";
  // A bounce output path alone is enough for a current render, so the action moves to reviewing
  // it.
  EXPECT_EQ(next_action_for_beat(row, nullptr, "wav", std::string("missing")), "Review render");
  row.bounce_output_path.clear();
  row.has_linked_audio = true;
  EXPECT_EQ(next_action_for_beat(row, nullptr, "wav", std::string("never")), "Review render");
  row.render_state = "outdated";
  // Linked audio also counts as a render, but an outdated render_state turns the action into
  // "Update render".
  EXPECT_EQ(next_action_for_beat(row, nullptr, "wav", std::string("never")), "Update render");
}

}  // namespace
}  // namespace wrenly::api
