/*
 * Grows the tree breadth first: entries are indexed by pid and by parent, and the result vector is
 * scanned while it grows. Self-parented entries are kept out of the child index, and `seen` stops
 * repeats.
 */
#include "platform/child_process.h"

#include <map>

namespace wrenly::platform {

std::vector<ProcessEntry> process_tree(int64_t root_pid, const std::vector<ProcessEntry>& processes) {
  if (root_pid <= 0) return {};
  std::map<int64_t, const ProcessEntry*> by_pid;
  std::multimap<int64_t, const ProcessEntry*> by_parent;
  for (const ProcessEntry& p : processes) {
    by_pid.emplace(p.pid, &p);
    if (p.pid != p.parent_pid) by_parent.emplace(p.parent_pid, &p);
  }
  std::vector<ProcessEntry> tree;
  auto root = by_pid.find(root_pid);
  // A missing root gets start time 0, so all its listed children join.
  tree.push_back(root != by_pid.end() ? *root->second : ProcessEntry{root_pid, 0, "", 0});
  std::set<int64_t> seen{root_pid};
  for (size_t i = 0; i < tree.size(); ++i) {
    // Copied, because push_back below may reallocate tree.
    const ProcessEntry parent = tree[i];
    auto [from, to] = by_parent.equal_range(parent.pid);
    for (auto it = from; it != to; ++it) {
      const ProcessEntry& child = *it->second;
      bool younger = child.start_time == 0 || parent.start_time == 0 || child.start_time >= parent.start_time;
      if (younger && seen.insert(child.pid).second) tree.push_back(child);
    }
  }
  return tree;
}

}  // namespace wrenly::platform
