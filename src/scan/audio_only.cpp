#include "scan/audio_only.h"

#include "scan/groups.h"

#include <cstdint>
#include <unordered_map>

namespace wrenly::scan {

namespace {

// Claim keys numbered, each with the number of claims on it.
struct KeyTable {
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<int> claims;
  uint32_t id(std::string key) {
    auto [it, fresh] = ids.try_emplace(std::move(key), static_cast<uint32_t>(claims.size()));
    if (fresh) claims.push_back(0);
    return it->second;
  }
};

bool same_files(const std::vector<AudioFileRef>& a, const std::vector<AudioFileRef>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The fields of a row that say what it claims.
bool same_claims(const BeatRow& a, const BeatRow& b) {
  return a.folder == b.folder && a.latest_export_path == b.latest_export_path && a.exports == b.exports &&
         a.other_audio == b.other_audio && same_files(a.claimed_audio, b.claimed_audio);
}

}  // namespace

struct AudioOnlyRows::State {
  // What one project row claims: records of the index by position, other files and its latest
  // export by path key, its folder by folder key.
  struct Claims {
    BeatRowPtr row;
    std::vector<uint32_t> records;
    std::vector<uint32_t> file_keys;
    uint32_t folder = UINT32_MAX;
    uint64_t seen = 0;
  };

  AudioItemsPtr items;
  std::unordered_map<const AudioFile*, uint32_t> position;
  KeyTable files, folders;
  std::vector<uint32_t> record_file, record_folder;  // per record: its keys (UINT32_MAX: skipped)
  std::vector<uint8_t> staging;
  std::vector<int> record_claims;
  std::vector<BeatRowPtr> made;  // audio-only row per record, made when first needed
  std::unordered_map<std::string, Claims> rows;  // by project path
  uint64_t pass = 0;
  std::vector<uint64_t> done;  // per file key: the pass that gave it a row

  void reset(const AudioItemsPtr& now) {
    *this = State{};
    items = now;
    const AudioItems& list = *items;
    position.reserve(list.size());
    record_file.assign(list.size(), UINT32_MAX);
    record_folder.assign(list.size(), UINT32_MAX);
    staging.assign(list.size(), 0);
    record_claims.assign(list.size(), 0);
    made.resize(list.size());
    for (uint32_t i = 0; i < list.size(); ++i) {
      const AudioMetaPtr& rec = list[i];
      if (!rec || !rec->file) continue;
      position.emplace(rec->file.get(), i);
      if (rec->path().empty()) continue;
      record_file[i] = files.id(claim_key(rec->realpath().empty() ? rec->path() : rec->realpath()));
      record_folder[i] = folders.id(claim_key(rec->folder_realpath.empty() ? rec->folder : rec->folder_realpath));
      staging[i] = is_rd_staging_artifact(rec->filename()) ? 1 : 0;
    }
  }

  void count(const Claims& c, int by) {
    for (uint32_t i : c.records) {
      record_claims[i] += by;
      if (record_file[i] != UINT32_MAX) files.claims[record_file[i]] += by;  // its other records too
    }
    for (uint32_t k : c.file_keys) files.claims[k] += by;
    if (c.folder != UINT32_MAX) folders.claims[c.folder] += by;
  }

  Claims claims_of(const BeatRowPtr& row, const std::function<std::string(const std::string&)>& folder_key) {
    Claims c;
    c.row = row;
    auto claim = [&](const AudioFileRef& f) {
      if (!f) return;
      if (auto it = position.find(f.get()); it != position.end()) c.records.push_back(it->second);
      else c.file_keys.push_back(files.id(claim_key(f->realpath())));
    };
    for (const auto& e : row->exports) claim(e.file);
    for (const auto& e : row->other_audio) claim(e.file);
    for (const auto& f : row->claimed_audio) claim(f);
    if (!row->latest_export_path.empty()) c.file_keys.push_back(files.id(claim_key(row->latest_export_path)));
    if (!row->folder.empty()) c.folder = folders.id(folder_key(row->folder));
    return c;
  }
};

AudioOnlyRows::AudioOnlyRows() : state_(std::make_unique<State>()) {}
AudioOnlyRows::~AudioOnlyRows() = default;

BeatRows AudioOnlyRows::collect(const std::vector<BeatRowPtr>& projects, const AudioItemsPtr& items,
                                const std::function<std::string(const std::string&)>& folder_key) {
  State& s = *state_;
  rows_changed_ = 0;
  BeatRows out;
  if (!items || items->empty()) return out;
  // Keys made for files no longer claimed pile up: start over now and then.
  if (s.items != items || s.files.claims.size() > 4 * items->size() + 100000) s.reset(items);
  const uint64_t pass = ++s.pass;

  std::unordered_map<std::string_view, int> repeats;
  for (const BeatRowPtr& p : projects)
    if (!p->audio_only) ++repeats[p->flp_path];
  for (const BeatRowPtr& p : projects) {
    if (p->audio_only) continue;
    // A path listed twice: its rows are told apart by their place among the repeats.
    std::string key = p->flp_path;
    if (int& n = repeats[p->flp_path]; n > 1) key += "\n" + std::to_string(--n);
    State::Claims& known = s.rows[key];
    known.seen = pass;
    if (known.row && (known.row == p || same_claims(*known.row, *p))) continue;
    if (known.row) s.count(known, -1);
    State::Claims now = s.claims_of(p, folder_key);
    now.seen = pass;
    s.count(now, +1);
    known = std::move(now);
    ++rows_changed_;
  }
  for (auto it = s.rows.begin(); it != s.rows.end();) {
    if (it->second.seen == pass) {
      ++it;
      continue;
    }
    s.count(it->second, -1);
    it = s.rows.erase(it);
  }

  s.done.resize(s.files.claims.size(), 0);
  const AudioItems& list = *items;
  for (uint32_t i = 0; i < list.size(); ++i) {
    const uint32_t key = s.record_file[i];
    if (key == UINT32_MAX || s.record_claims[i] > 0 || s.staging[i]) continue;
    if (s.files.claims[key] > 0 || s.folders.claims[s.record_folder[i]] > 0) continue;
    if (s.done[key] == pass) continue;
    s.done[key] = pass;
    if (!s.made[i]) s.made[i] = std::make_shared<const BeatRow>(make_audio_only_row(*list[i]));
    out.push_back(s.made[i]);
  }
  return out;
}

}  // namespace wrenly::scan
