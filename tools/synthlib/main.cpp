// synthlib: writes a synthetic music-producer library. Run with --help for the options.
#include "synthlib.h"

#include "util/text.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Printed on stdout for --help, and on stderr after an unknown option or a missing --out.
const char* USAGE =
    "usage: synthlib --out DIR [--preset tiny|demo|bench] [--size N] [--seed S] [options]\n"
    "\n"
    "Writes a synthetic music-producer library into DIR: DAW projects in nested folders with\n"
    "renders beside them, export folders full of renders, and one flat dump folder. The same\n"
    "options and seed always write the same tree (names, contents and modification times).\n"
    "\n"
    "  --out DIR            output folder (created; must be empty or an earlier synthlib tree)\n"
    "  --preset NAME        tiny (50 projects), demo (500, the default) or bench (the benchmark\n"
    "                       library: 5,000 projects in 2,500 folders, 15,000 renders, 30,000\n"
    "                       files in 1,000 export folders, a flat folder of 800 + 1,500)\n"
    "  --size N             the bench proportions scaled to N projects in the main root\n"
    "  --seed S             random seed (default 1)\n"
    "  --projects N  --folders N  --renders N  --export-files N  --export-folders N\n"
    "  --flat-projects N  --flat-renders N\n"
    "                       set one count after the preset or size\n"
    "  --no-extras          leave out hidden folders, autosaves, staging leftovers, covers, notes\n"
    "  --jobs N             writer threads (default 2)\n"
    "  --force              replace an earlier synthlib tree in DIR\n"
    "  --json               print the report as JSON\n";

// Accepts 0 to 10,000,000. On a negative, too large or unparsable value it returns false and
// leaves out unchanged.
bool parse_count(const char* text, int& out) {
  int64_t v = 0;
  if (!wrenly::util::parse_int64(text, v) || v < 0 || v > 10000000) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wrenly::synthlib;
  Options opt;
  bool json = false;
  // Options apply from left to right, so a count flag given after --preset or --size overrides
  // that one count, while a later --preset replaces every count set before it.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the following argument by advancing i. When none is left, it exits with status 2
    // from inside the lambda.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "synthlib: %s needs a value\n", name);
        std::exit(2);
      }
      return argv[++i];
    };
    // Parses the next argument into field and exits with status 2 on a bad number; the message
    // names the option as typed.
    auto count = [&](int& field) {
      const char* v = value(a.c_str());
      if (!parse_count(v, field)) {
        std::fprintf(stderr, "synthlib: %s wants a whole number from 0 to 10000000, not \"%s\"\n", a.c_str(), v);
        std::exit(2);
      }
    };
    if (a == "--help" || a == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (a == "--out") {
      opt.out_dir = value("--out");
    } else if (a == "--preset") {
      const char* name = value("--preset");
      if (!preset_counts(name, opt.counts)) {
        std::fprintf(stderr, "synthlib: unknown preset \"%s\" (tiny, demo, bench)\n", name);
        return 2;
      }
    } else if (a == "--size") {
      int n = 0;
      count(n);
      // scaled_counts returns a fresh Counts, so the extras flag is saved and put back, keeping an
      // earlier --no-extras.
      bool extras = opt.counts.extras;
      opt.counts = scaled_counts(n);
      opt.counts.extras = extras;
    } else if (a == "--seed") {
      int64_t s = 0;
      const char* v = value("--seed");
      if (!wrenly::util::parse_int64(v, s)) {
        std::fprintf(stderr, "synthlib: --seed wants a whole number, not \"%s\"\n", v);
        return 2;
      }
      // A negative seed wraps to a large unsigned value; it gives its own tree, the same on every
      // run.
      opt.seed = static_cast<uint64_t>(s);
    } else if (a == "--projects") {
      count(opt.counts.projects);
    } else if (a == "--folders") {
      count(opt.counts.project_folders);
    } else if (a == "--renders") {
      count(opt.counts.renders);
    } else if (a == "--export-files") {
      count(opt.counts.export_files);
    } else if (a == "--export-folders") {
      count(opt.counts.export_folders);
    } else if (a == "--flat-projects") {
      count(opt.counts.flat_projects);
    } else if (a == "--flat-renders") {
      count(opt.counts.flat_renders);
    } else if (a == "--no-extras") {
      opt.counts.extras = false;
    } else if (a == "--jobs") {
      // --jobs takes the same range here; generate then clamps it to 1..16 threads.
      count(opt.jobs);
    } else if (a == "--force") {
      opt.force = true;
    } else if (a == "--json") {
      json = true;
    } else {
      std::fprintf(stderr, "synthlib: unknown option \"%s\"\n\n%s", a.c_str(), USAGE);
      return 2;
    }
  }
  // Checked only after every option is parsed, so --help works without --out.
  if (opt.out_dir.empty()) {
    std::fprintf(stderr, "synthlib: --out DIR is required\n\n%s", USAGE);
    return 2;
  }
  Report r = generate(opt);
  if (json) std::printf("%s\n", report_json(r).c_str());
  else std::fputs(format_report(r).c_str(), r.ok ? stdout : stderr);
  // Exits 0 on success and 1 when generation fails; the usage errors above exit with 2.
  return r.ok ? 0 : 1;
}
