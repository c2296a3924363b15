#include "library/library.h"

#include <atomic>

namespace wrenly::library {

namespace {
// True when this holder is the only owner. The acquire fence pairs with the release in the
// reference-count decrement of a holder that has just let go, so its earlier reads of the
// object happen before our writes.
template <class T>
bool sole_owner(const std::shared_ptr<T>& p) {
  if (p.use_count() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}
}  // namespace

BounceEntry& BounceMap::at(std::string_view fmt) { return fmt == "mp3" ? mp3 : wav; }
const BounceEntry& BounceMap::at(std::string_view fmt) const { return fmt == "mp3" ? mp3 : wav; }

BeatMap::BeatMap() : index_(std::make_shared<Index>()) {}

// A moved-from map has no index; it reads as empty.
const BeatMap::Index& BeatMap::index() const {
  static const Index kEmpty;
  return index_ ? *index_ : kEmpty;
}

const BeatMapEntry* BeatMap::entry(std::string_view id) const {
  auto it = index().find(id);
  return it == index().end() ? nullptr : &entries_[it->second];
}

bool BeatMap::contains(std::string_view id) const { return index().find(id) != index().end(); }

const BeatMeta* BeatMap::find(std::string_view id) const {
  const BeatMapEntry* e = entry(id);
  return e ? e->meta.get() : nullptr;
}

BeatMeta* BeatMap::find_mut(std::string_view id) {
  auto it = index().find(id);
  if (it == index().end()) return nullptr;
  return &unshare(it->second);
}

BeatMeta& BeatMap::unshare(size_t pos) {
  auto& slot = entries_[pos].meta;
  if (!sole_owner(slot)) slot = std::make_shared<BeatMeta>(*slot);
  return *slot;
}

BeatMap::Index& BeatMap::index_mut() {
  if (!index_) {
    index_ = std::make_shared<Index>();
    entries_.clear();
  } else if (!sole_owner(index_)) index_ = std::make_shared<Index>(*index_);
  return *index_;
}

size_t BeatMap::append(std::string_view id, std::shared_ptr<BeatMeta> meta) {
  Index& idx = index_mut();
  size_t pos = entries_.size();
  auto key = std::make_shared<const std::string>(id);
  entries_.push_back(BeatMapEntry{key, std::move(meta)});
  idx.emplace(std::string_view(*key), pos);
  return pos;
}

BeatMeta& BeatMap::get_or_create(std::string_view id) {
  auto it = index().find(id);
  if (it != index().end()) return unshare(it->second);
  size_t pos = append(id, std::make_shared<BeatMeta>());
  return *entries_[pos].meta;
}

void BeatMap::set(std::string_view id, BeatMeta meta) {
  auto it = index().find(id);
  if (it != index().end()) {
    entries_[it->second].meta = std::make_shared<BeatMeta>(std::move(meta));
    return;
  }
  append(id, std::make_shared<BeatMeta>(std::move(meta)));
}

void BeatMap::set_shared(std::string_view id, std::shared_ptr<const BeatMeta> meta) {
  // Records are only changed in place while this map is their sole owner, so holding a record
  // that was handed in as const is safe.
  auto m = std::const_pointer_cast<BeatMeta>(std::move(meta));
  auto it = index().find(id);
  if (it != index().end()) {
    entries_[it->second].meta = std::move(m);
    return;
  }
  append(id, std::move(m));
}

bool BeatMap::erase(std::string_view id) {
  auto it = index().find(id);
  if (it == index().end()) return false;
  size_t pos = it->second;
  Index& idx = index_mut();
  idx.erase(idx.find(id));
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
  for (size_t i = pos; i < entries_.size(); ++i) idx.find(std::string_view(*entries_[i].id))->second = i;
  return true;
}

void BeatMap::clear() {
  entries_.clear();
  index_ = std::make_shared<Index>();
}

void BeatMap::reserve(size_t n) {
  entries_.reserve(n);
  index_mut().reserve(n);
}

std::vector<std::string> BeatMap::ids() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (auto& e : entries_) out.push_back(*e.id);
  return out;
}

std::shared_ptr<const BeatMeta> BeatMap::shared(std::string_view id) const {
  const BeatMapEntry* e = entry(id);
  return e ? std::shared_ptr<const BeatMeta>(e->meta) : nullptr;
}

void BeatMap::replace_at(size_t pos, std::shared_ptr<const BeatMeta> meta) {
  entries_[pos].meta = std::const_pointer_cast<BeatMeta>(std::move(meta));
}

namespace {
// The same id text; copies of a map share the id strings, so the address usually decides.
bool same_id(const std::string& held, std::string_view id) {
  return (held.data() == id.data() && held.size() == id.size()) || held == id;
}
}  // namespace

const BeatMeta* BeatMap::find_near(std::string_view id, size_t pos) const {
  if (pos < entries_.size() && same_id(*entries_[pos].id, id)) return entries_[pos].meta.get();
  return find(id);
}

std::shared_ptr<const BeatMeta> BeatMap::shared_near(std::string_view id, size_t pos) const {
  if (pos < entries_.size() && same_id(*entries_[pos].id, id)) return entries_[pos].meta;
  return shared(id);
}

bool BeatMap::operator==(const BeatMap& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (*entries_[i].id != *other.entries_[i].id) return false;
    if (entries_[i].meta != other.entries_[i].meta && !(*entries_[i].meta == *other.entries_[i].meta)) return false;
  }
  return true;
}

}  // namespace wrenly::library
