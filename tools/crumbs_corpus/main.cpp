// crumbs_corpus <folder> [count]: writes count generated projects (default 3000) into folder.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corpus.h"
#include "util/fs.h"

// Seeds are 0 to count-1, so every run writes the same files. A non-numeric count gives atoi's 0
// and writes nothing.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crumbs_corpus <folder> [count]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 3000;
  for (int i = 0; i < count; ++i) {
    const auto b = wrenly::crumbs::corpus::project(static_cast<uint32_t>(i));
    // Spreads projects over eight year folders by i % 8; for example, i = 10 goes to "2020/Beat
    // 10.flp".
    const std::string sub = wrenly::util::path_join(dir, std::to_string(2018 + i % 8));
    std::filesystem::create_directories(wrenly::util::to_path(sub));
    wrenly::util::atomic_write(wrenly::util::path_join(sub, "Beat " + std::to_string(i) + ".flp"),
                               std::string(b.begin(), b.end()));
  }
  return 0;
}
