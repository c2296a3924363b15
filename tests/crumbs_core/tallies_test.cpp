// The stored counts and the ordered page reads must give exactly the answers of counting and
// sorting every row: checked against the earlier query path over an index with ties, case
// variants, wildcards, hidden and corrected rows, unread projects and orphan crumbs, after
// every kind of write, and after an index written without the counts is opened.
#include <gtest/gtest.h>

#include "crumbs_core/filter.h"
#include "crumbs_core/index.h"
#include "crumbs_core/query.h"
#include "fixtures.h"
#include "reference_query.h"
#include "util/text.h"

namespace wrenly::crumbs {
namespace {

using nlohmann::json;

const char* const NAMES[] = {"Kick", "KICK loop", "kick_2", "Pad 50%", "500 Strings", "Ünïcode Kick", "Hat", "hat", "Zed"};
const char* const FINGERPRINTS[] = {"fpA", "fpB", "fpC", "", "fpD"};

// A deterministic mix: kinds, categories, names, paths and fingerprints cycle at different rates.
Extraction generated_project(int index, int crumb_count) {
  Extraction e;
  e.project.path = "D:\\Beats\\" + std::string(index % 3 ? "Kick Folder\\" : "") + "Song " + std::to_string(index) + ".flp";
  e.project.project_key = normalize_project_path(e.project.path);
  e.project.mtime = 1000 + index % 4;  // ties between projects
  e.project.parsed_ok = 1;
  for (int k = 0; k < crumb_count; ++k) {
    const int n = index * 7 + k;
    CrumbRecord c;
    c.project_key = e.project.project_key;
    c.kind = n % 3 ? "midi" : "sample";
    c.scope = c.kind == "midi" ? std::optional<std::string>("channel") : std::nullopt;
    c.pattern_iid = k;
    c.rack_channel = k;
    c.name = NAMES[n % std::size(NAMES)];
    if (n % 4) c.channel = NAMES[(n + 3) % std::size(NAMES)];
    if (n % 5 == 0) c.source_path = c.resolved_path = "D:\\Samples\\Kicks\\K" + std::to_string(n % 2) + ".wav";
    c.category = std::string(CATEGORIES[n % CATEGORIES.size()]);
    c.bars = n % 4;
    c.note_count = n % 9;
    if (n % 6) c.fingerprint = FINGERPRINTS[n % std::size(FINGERPRINTS)];
    e.crumbs.push_back(std::move(c));
  }
  return e;
}

class StoredCounts : public ::testing::Test {
 protected:
  void SetUp() override {
    configure({.normalize_project_path = [](const std::string& p) {
      std::string k = util::to_lower_ascii(p);
      std::replace(k.begin(), k.end(), '\\', '/');
      return k;
    }});
    c = open_index(dir.file("crumbs_index.db"), "1.0");
    std::vector<Extraction> projects;
    for (int i = 0; i < 9; ++i) projects.push_back(generated_project(i, 8 + i));
    replace_projects(*c, projects);
    for (const Extraction& e : projects) keys.push_back(e.project.project_key);
    // Rows the filter must never count: crumbs of a project that was not read, and an orphan.
    c->db.exec("UPDATE project SET parsed_ok = 0 WHERE project_key = '" + keys[8] + "'");
    c->db.exec("INSERT INTO crumb (project_key, kind, name, category, hidden, fingerprint) "
               "VALUES ('d:/gone.flp', 'midi', 'Kick', 'unknown', 0, 'fpA')");
    c->db.exec("UPDATE crumb SET hidden = 1 WHERE id % 5 = 0");
    c->db.exec("UPDATE crumb SET user_category = 'unknown' WHERE id % 7 = 0");
    c->db.exec("UPDATE crumb SET user_category = '808' WHERE id % 11 = 0");
  }
  void TearDown() override { set_ordered_scan_min_rows(ORDERED_SCAN_MIN_ROWS); }

  // An even spread of the table's queries (every 53rd combination, starting at `shift`), read
  // both ways (sorted whole and read in order), against the earlier path; reports the first
  // differing answer.
  void expect_reference_answers(int shift) {
    std::vector<std::string> many = {keys[1], keys[2], keys[8]};
    for (int k = 0; k < 3000; ++k) many.push_back("d:/absent/" + std::to_string(k) + ".flp");
    const std::vector<std::optional<std::vector<std::string>>> key_sets = {
        std::nullopt, std::vector<std::string>{keys[1], keys[2], keys[8]}, many, std::vector<std::string>{}};
    int differing = 0;
    int combination = shift;
    for (int64_t threshold : {int64_t{0}, ORDERED_SCAN_MIN_ROWS}) {
      set_ordered_scan_min_rows(threshold);
      for (const char* sort : {"newest", "name", "usage", "bars", "category"}) {
        for (const char* dir : {"desc", "asc"}) {
          for (const char* search : {"", "kick", "50%", "_", "ü", "folder"}) {
            for (const auto& key_set : key_sets) {
              for (bool hidden : {false, true}) {
                for (const auto& [kind, category] : {std::pair{"", ""}, {"midi", ""}, {"", "unknown"}, {"sample", "808"}}) {
                  for (int page : {1, 3}) {
                    if (combination++ % 53) continue;
                    CrumbQuery q;
                    q.sort = sort;
                    q.sort_dir = dir;
                    q.filter.search = search;
                    q.filter.project_keys = key_set;
                    q.filter.hidden = hidden;
                    q.filter.kind = kind;
                    q.filter.category = category;
                    q.page = page;
                    q.page_size = 4;
                    const json got = testing::comparable(query_crumbs(*c, q));
                    const json want = testing::reference_query(*c, q);
                    if (got != want && differing++ == 0)
                      ADD_FAILURE() << sort << " " << dir << " search '" << search << "' keys "
                                    << (key_set ? key_set->size() : 0) << " hidden " << hidden << " " << kind << "/"
                                    << category << " page " << page << " threshold " << threshold << "\n got  "
                                    << got.dump() << "\n want " << want.dump();
                  }
                }
              }
            }
          }
        }
      }
    }
    EXPECT_EQ(differing, 0);
  }

  test::TempDir dir;
  testing::ConfigGuard guard;
  std::unique_ptr<Connection> c;
  std::vector<std::string> keys;
};

TEST_F(StoredCounts, AnswersMatchCountingEveryRowAfterEachWrite) {
  expect_reference_answers(1);
  // Re-indexing replaces a project's rows: new names, kinds and fingerprints.
  replace_projects(*c, {generated_project(2, 20), generated_project(5, 3)});
  expect_reference_answers(2);
  // Overrides and other updates of counted columns.
  c->db.exec("UPDATE crumb SET hidden = 1 - hidden, user_category = NULL WHERE id % 3 = 0");
  c->db.exec("UPDATE crumb SET fingerprint = 'fpB', name = 'kick moved', channel = NULL WHERE id % 4 = 1");
  c->db.exec("UPDATE crumb SET kind = 'sample', project_key = '" + keys[0] + "' WHERE id % 9 = 2");
  expect_reference_answers(3);
  // Deleting rows, a project read again, and a project emptied.
  c->db.exec("DELETE FROM crumb WHERE id % 4 = 0");
  c->db.exec("UPDATE project SET parsed_ok = 1 WHERE project_key = '" + keys[8] + "'");
  replace_projects(*c, {generated_project(3, 0)});
  expect_reference_answers(4);
}

TEST_F(StoredCounts, AnIndexWrittenWithoutThemIsCountedOnOpen) {
  // As a program that predates the stored counts left it: no tables, no triggers, rows written since.
  for (const char* name : {"crumb_counts_insert", "crumb_counts_delete", "crumb_counts_update"})
    c->db.exec(std::string("DROP TRIGGER ") + name);
  for (const char* name : {"crumb_usage", "crumb_text", "crumb_tally", "crumb_total", "crumb_project"})
    c->db.exec(std::string("DROP TABLE ") + name);
  c->db.exec("INSERT INTO crumb (project_key, kind, name, category, hidden, fingerprint) SELECT '" + keys[0] +
             "', kind, name, category, 0, fingerprint FROM crumb WHERE id < 10");
  const int64_t rows = [&] {
    auto st = c->db.prepare("SELECT COUNT(*) FROM crumb");
    st.step();
    return st.column_int(0);
  }();
  c.reset();
  c = open_index(dir.file("crumbs_index.db"), "1.0");
  auto st = c->db.prepare("SELECT COUNT(*) FROM crumb");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.column_int(0), rows);  // nothing lost
  expect_reference_answers(5);
}

}  // namespace
}  // namespace wrenly::crumbs
