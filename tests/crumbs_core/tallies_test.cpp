// The stored counts and the ordered page reads must give exactly the answers of counting and
// sorting every row: checked against the earlier query path over an index with ties, case
// variants, wildcards, hidden and corrected rows, unread projects and orphan crumbs, after every
// kind of write, after a program that does not keep the counts wrote rows, and after an index of
// an earlier layout (counts kept by triggers) is opened.
#include <gtest/gtest.h>

#include "crumbs_core/filter.h"
#include "crumbs_core/index.h"
#include "crumbs_core/overrides.h"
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
    configure({.normalize_project_path = testing::windows_style_key});
    c = open_index(file(), "1.0");
    std::vector<Extraction> projects;
    for (int i = 0; i < 9; ++i) projects.push_back(generated_project(i, 8 + i));
    replace_projects(*c, projects);
    for (const Extraction& e : projects) keys.push_back(e.project.project_key);
    // Rows the filter must never count (crumbs of a project that was not read, an orphan) and
    // hidden and corrected rows, written by a program that does not keep the counts.
    written_by_older_program({"UPDATE project SET parsed_ok = 0 WHERE project_key = '" + keys[8] + "'",
                              "INSERT INTO crumb (project_key, kind, name, category, hidden, fingerprint) "
                              "VALUES ('d:/gone.flp', 'midi', 'Kick', 'unknown', 0, 'fpA')",
                              "UPDATE crumb SET hidden = 1 WHERE id % 5 = 0",
                              "UPDATE crumb SET user_category = 'unknown' WHERE id % 7 = 0",
                              "UPDATE crumb SET user_category = '808' WHERE id % 11 = 0"});
  }

  std::string file() { return dir.file("crumbs_index.db"); }

  // Writes as another program version would (it opens the index, stamping its version), then
  // opens the index again as this program.
  void written_by_older_program(const std::vector<std::string>& statements, const char* version = "0.9") {
    c.reset();
    {
      sql::Database db(file(), sql::Database::Mode::ReadWrite, 1000);
      db.exec(std::string("UPDATE meta SET value = '") + version + "' WHERE key = 'app_version'");
      for (const std::string& s : statements) db.exec(s);
    }
    c = open_index(file(), "1.0");
  }

  int64_t count(const std::string& query) {
    auto st = c->db.prepare(query);
    return st.step() ? st.column_int(0) : -1;
  }

  // Overrides through the library's writer for every crumb row the condition names.
  void override_rows(const std::string& condition, const json& value) {
    json overrides = json::object();
    auto st = c->db.prepare("SELECT project_key, kind, pattern_iid, scope, rack_channel, resolved_path FROM crumb "
                            "WHERE " + condition);
    while (st.step()) {
      json id = {{"project_key", std::string(st.column_text(0))}, {"kind", std::string(st.column_text(1))}};
      const char* names[] = {"pattern_iid", "scope", "rack_channel", "resolved_path"};
      for (int k = 0; k < 4; ++k) {
        if (st.column_is_null(k + 2)) continue;
        id[names[k]] = k % 2 ? json(std::string(st.column_text(k + 2))) : json(st.column_int(k + 2));
      }
      if (const auto token = identity_token(id)) overrides[*token] = value;
    }
    EXPECT_GT(apply_overrides(*c, overrides), 0);
  }
  void TearDown() override { set_ordered_scan_rule({}); }

  // The n-th query of the table of combinations: each dimension takes its choice from the next
  // digit of n (mixed radix).
  CrumbQuery table_query(int n) {
    std::vector<std::string> many = {keys[1], keys[2], keys[8]};
    for (int k = 0; k < 3000; ++k) many.push_back("d:/absent/" + std::to_string(k) + ".flp");
    const std::vector<std::optional<std::vector<std::string>>> key_sets = {
        std::nullopt, std::vector<std::string>{keys[1], keys[2], keys[8]}, many, std::vector<std::string>{}};
    const char* const sorts[] = {"newest", "name", "usage", "bars", "category"};
    const char* const searches[] = {"", "kick", "50%", "_", "ü", "folder"};
    const std::pair<const char*, const char*> kind_categories[] = {{"", ""}, {"midi", ""}, {"", "unknown"}, {"sample", "808"}};
    auto pick = [&n](int choices) {
      const int digit = n % choices;
      n /= choices;
      return digit;
    };
    CrumbQuery q;
    q.sort = sorts[pick(5)];
    q.sort_dir = pick(2) ? "asc" : "desc";
    q.filter.search = searches[pick(6)];
    q.filter.project_keys = key_sets[pick(4)];
    q.filter.hidden = pick(2) == 1;
    std::tie(q.filter.kind, q.filter.category) = kind_categories[pick(4)];
    q.page = pick(2) ? 3 : 1;
    if (pick(2)) q.filter.bars_min = 1;  // a filter the listing does not hold
    q.page_size = 4;
    return q;
  }
  static constexpr int TABLE_SIZE = 5 * 2 * 6 * 4 * 2 * 4 * 2 * 2;

  // An even spread of the table's queries (every 53rd, starting at `shift`), read every way (in
  // order, sorted whole, and as the usual rule chooses), against the earlier path; reports the
  // first differing answer.
  void expect_reference_answers(int shift) {
    int differing = 0;
    const OrderedScanRule always{0, 0}, never{INT64_MAX, 0}, usual;
    for (const OrderedScanRule& rule : {always, never, usual}) {
      set_ordered_scan_rule(rule);
      for (int n = shift; n < TABLE_SIZE; n += 53) {
        const CrumbQuery q = table_query(n);
        const json got = testing::comparable(query_crumbs(*c, q));
        const json want = testing::reference_query(*c, q);
        if (got != want && differing++ == 0)
          ADD_FAILURE() << "query " << n << " (" << q.sort << " " << q.sort_dir << ", search '" << q.filter.search
                        << "', hidden " << q.filter.hidden << ", " << q.filter.kind << "/" << q.filter.category
                        << ") rule " << rule.min_rows << "/" << rule.rows_per_page_row << "\n got  " << got.dump()
                        << "\n want " << want.dump();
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
  // Overrides hide and re-categorise rows, and take both back.
  override_rows("id % 3 = 0 AND kind = 'midi'", {{"hidden", true}});
  override_rows("id % 4 = 1", {{"category", "unknown"}});
  override_rows("id % 6 = 0 AND kind = 'midi'", {{"category", "808"}});
  expect_reference_answers(3);
  // A project read again, and one emptied.
  written_by_older_program({"UPDATE project SET parsed_ok = 1 WHERE project_key = '" + keys[8] + "'"});
  replace_projects(*c, {generated_project(3, 0), generated_project(8, 12)});
  expect_reference_answers(4);
  // Projects that are gone are pruned with their crumbs; the orphan stays, never listed.
  build_index(*c, {}, {});
  expect_reference_answers(5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM crumb_listed"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM crumb_text"), 0);
  EXPECT_EQ(count("SELECT n FROM crumb_usage WHERE fingerprint = 'fpA'"), 1);
}

TEST_F(StoredCounts, RowsWrittenByAProgramThatDoesNotCountAreCountedOnOpen) {
  // Another program version: every counted column changed, rows deleted and added.
  written_by_older_program({"UPDATE crumb SET hidden = 1 - hidden, user_category = NULL WHERE id % 3 = 0",
                            "UPDATE crumb SET fingerprint = 'fpB', name = 'kick moved', channel = NULL WHERE id % 4 = 1",
                            "UPDATE crumb SET kind = 'sample', project_key = '" + keys[0] + "' WHERE id % 9 = 2",
                            "DELETE FROM crumb WHERE id % 4 = 0"});
  expect_reference_answers(6);
  // The same version inserting rows without counting them: the stamp's insert counter differs.
  written_by_older_program({"INSERT INTO crumb (project_key, kind, name, category, hidden, fingerprint) SELECT '" +
                            keys[1] + "', kind, 'Kick 909', category, 0, 'fpC' FROM crumb WHERE id < 20"},
                           "1.0");
  expect_reference_answers(7);
}

TEST_F(StoredCounts, VersionsThatKeepTheCountsOpenTheIndexWithoutCountingAgain) {
  // A total spoilt on purpose shows whether opening counted again.
  c->db.exec("UPDATE crumb_total SET n = n + 1000");
  const int64_t spoilt = count("SELECT SUM(n) FROM crumb_total");
  c.reset();
  open_index(file(), "2.0");  // an upgrade
  c = open_index(file(), "1.0");  // and back
  EXPECT_EQ(count("SELECT SUM(n) FROM crumb_total"), spoilt);
  EXPECT_EQ(count("SELECT value = '1.0' FROM meta WHERE key = 'app_version'"), 1);
}

TEST_F(StoredCounts, AnIndexOfAnEarlierLayoutIsCountedOnOpen) {
  // As the layout with counts kept by triggers left it: its own tallies by text, a trigger that
  // counts each insert, a name index on the crumbs, no stamp; rows written since.
  c->db.exec("DROP TABLE crumb_aid_stamp");
  c->db.exec("DROP TABLE crumb_tally");
  c->db.exec("CREATE TABLE crumb_tally (project_key TEXT NOT NULL, hidden INTEGER NOT NULL, kind TEXT NOT NULL, "
             "category NOT NULL, text_id INTEGER NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (project_key, hidden, kind, "
             "category, text_id)) WITHOUT ROWID");
  c->db.exec("CREATE TRIGGER crumb_counts_insert AFTER INSERT ON crumb BEGIN UPDATE crumb_total SET n = n + 1; END");
  c->db.exec("CREATE INDEX ix_crumb_name ON crumb(hidden, name COLLATE NOCASE, project_key)");
  c->db.exec("INSERT INTO crumb (project_key, kind, name, category, hidden, fingerprint) SELECT '" + keys[0] +
             "', kind, name, category, 0, fingerprint FROM crumb WHERE id < 10");
  const int64_t rows = count("SELECT COUNT(*) FROM crumb");
  c.reset();
  c = open_index(file(), "1.0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM crumb"), rows);  // nothing lost
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' OR name = 'ix_crumb_name'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('crumb_tally') WHERE name = 'text_id'"), 0);
  expect_reference_answers(8);
  // Before the counts: none of their tables.
  for (const char* name : {"crumb_aid_stamp", "crumb_usage", "crumb_text", "crumb_listed", "crumb_text_tally",
                           "crumb_tally", "crumb_total", "crumb_project"})
    c->db.exec(std::string("DROP TABLE ") + name);
  c.reset();
  c = open_index(file(), "1.0");
  expect_reference_answers(9);
}

}  // namespace
}  // namespace wrenly::crumbs
