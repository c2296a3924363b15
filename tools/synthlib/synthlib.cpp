/*
 * Generates a synthetic producer library in two phases, and the same options and seed give the
 * same tree. A Planner first decides every folder, file name, content recipe, modification time
 * and audio owner, drawing from a separate seeded stream for each kind of decision and claiming
 * names per folder without case. generate then checks the counts, prepares the output folder,
 * creates folders parents first, writes the files on a thread pool from the plan alone, and gives
 * each folder the newest time below it. Last it writes the marker JSON and the truth TSV.
 * format_report and report_json present the same Report to people and to tools.
 */
#include "synthlib.h"

#include "formats.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace wrenly::synthlib {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Sizes

Counts bench_counts() {
  // Fixed benchmark proportions; scaled_counts derives every other size from these.
  Counts c;
  c.projects = 5000;
  c.project_folders = 2500;
  c.renders = 15000;
  c.export_files = 30000;
  c.export_folders = 1000;
  c.flat_projects = 800;
  c.flat_renders = 1500;
  return c;
}

Counts scaled_counts(int projects) {
  const Counts b = bench_counts();
  Counts c;
  // Zero or a negative size returns a default-constructed Counts.
  if (projects <= 0) return c;
  auto scale = [&](int v) {
    // Rounds down at halves, never below 1. With 500 projects: folders (2500*500 + 2500)/5000 =
    // 250 and flat projects 80. With 50 projects: renders 150 and export folders 10. A tiny size
    // such as 1 still gives 1 of everything.
    long long s = (static_cast<long long>(v) * projects + b.projects / 2) / b.projects;
    return static_cast<int>(std::max<long long>(1, s));
  };
  c.projects = projects;
  c.project_folders = scale(b.project_folders);
  c.renders = scale(b.renders);
  c.export_files = scale(b.export_files);
  c.export_folders = scale(b.export_folders);
  c.flat_projects = scale(b.flat_projects);
  c.flat_renders = scale(b.flat_renders);
  return c;
}

// An unknown name leaves out untouched and returns false, which main reports as an error.
bool preset_counts(const std::string& name, Counts& out) {
  if (name == "bench") out = bench_counts();
  else if (name == "demo") out = scaled_counts(500);
  else if (name == "tiny") out = scaled_counts(50);
  else return false;
  return true;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Deterministic randomness: splitmix64, with our own range reduction (the standard distributions
// differ between standard libraries, which would make the tree depend on the compiler).

struct Rng {
  uint64_t s;
  // Seed and stream are mixed into the starting state, so each stream begins at its own place. One
  // output is discarded before use.
  Rng(uint64_t seed, uint64_t stream) : s(seed * 0x9E3779B97F4A7C15ull ^ (stream * 0xD1B54A32D192ED03ull + 0x632BE59BD9B4E019ull)) {
    next();
  }
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Scales the top 32 bits of a draw by n with a multiply and shift instead of a modulo, giving a
  // value in [0, n) for the small n used here; n = 0 gives 0.
  uint32_t below(uint64_t n) { return n ? static_cast<uint32_t>(((next() >> 32) * n) >> 32) : 0; }
  // Both ends are inclusive: range(2, 3) gives 2 or 3.
  int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<uint64_t>(hi - lo + 1))); }
  // Takes the top 53 bits times 2^-53, so the result lies in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // True with probability p: chance(0.2) holds about one draw in five, and chance(1.0) always
  // holds.
  bool chance(double p) { return unit() < p; }
  template <size_t N>
  const char* pick(const char* const (&a)[N]) {
    // The array length comes from the template parameter, so each word list is picked from by its
    // own size.
    return a[below(N)];
  }
};

// Every kind of decision draws from its own stream, so that changing one count leaves the
// names of the other parts of the tree alone.
enum Stream : uint64_t { S_LAYOUT = 1, S_PROJECTS, S_RENDERS, S_EXPORTS, S_FLAT, S_EXTRAS, S_CONTENT };

// ---------------------------------------------------------------------------------------------
// Vocabulary

// Title words: wide enough that unrelated beats rarely share more than a word, as in a real library.
const char* const ADJECTIVES[] = {
    "Midnight", "Velvet", "Golden", "Cold", "Lost", "Broken", "Neon", "Silent", "Crimson", "Frozen", "Wicked",
    "Lucid", "Hollow", "Electric", "Faded", "Savage", "Sacred", "Wavy", "Dusty", "Purple", "Blue", "Paper", "Glass",
    "Heavy", "Lonely", "Late", "Bitter", "Sweet", "Wild", "Dark", "Amber", "Ancient", "Ashen", "Astral", "Autumn",
    "Baby", "Bare", "Blazing", "Bleeding", "Blind", "Bloody", "Bold", "Brave", "Bright", "Burning", "Calm", "Candy",
    "Cheap", "Chrome", "Citrus", "Clever", "Cloudy", "Cobalt", "Copper", "Cosmic", "Crazy", "Crystal", "Cursed",
    "Daily", "Dead", "Deep", "Desert", "Digital", "Dirty", "Distant", "Dizzy", "Drifting", "Drunk", "Dry", "Early",
    "Easy", "Empty", "Endless", "Eternal", "Evil", "Fake", "Falling", "Famous", "Fast", "Fatal", "Fierce", "Final",
    "Fire", "Flaming", "Floating", "Foggy", "Foreign", "Forgotten", "Fragile", "Free", "Fresh", "Funky", "Fuzzy",
    "Gentle", "Giant", "Gloomy", "Grand", "Gray", "Green", "Grim", "Happy", "Hazy", "Hidden", "High", "Holy",
    "Honest", "Hungry", "Icy", "Infinite", "Inner", "Iron", "Ivory", "Jaded", "Jade", "Jazzy", "Kind", "Last",
    "Lazy", "Liquid", "Little", "Loud", "Lunar", "Mad", "Magic", "Marble", "Mellow", "Mental", "Mystic", "Naked",
    "Narrow", "Nervous", "New", "Noble", "Northern", "Numb", "Odd", "Old", "Open", "Orange", "Pale", "Perfect",
    "Pink", "Plastic", "Polar", "Poison", "Pretty", "Proud", "Pure", "Quiet", "Rapid", "Raw", "Real", "Rebel",
    "Red", "Restless", "Rich", "Rising", "Rotten", "Rough", "Royal", "Ruby", "Rusty", "Sad", "Scarlet", "Secret",
    "Shady", "Sharp", "Shiny", "Sick", "Silver", "Slow", "Smooth", "Soft", "Solar", "Solid", "Sonic", "Southern",
    "Spiral", "Static", "Steel", "Stormy", "Strange", "Sunny", "Super", "Tender", "Toxic", "Tropical", "True",
    "Twisted", "Ultra", "Urban", "Violet", "Virtual", "Vivid", "Warm", "Western", "Wasted", "Wicked", "Wise",
    "Wooden", "Young", "Zero"};
const char* const NOUNS[] = {
    "Night", "Shift", "Harbor", "Tides", "Ember", "Nova", "Dreams", "Rain", "Smoke", "Mirrors", "Ghost", "Summer",
    "Winter", "Streets", "Highway", "Angel", "Demons", "Echo", "Paradise", "Motion", "Gravity", "Horizon", "Lights",
    "Money", "Roses", "Waves", "Thunder", "Heaven", "Riot", "Vibes", "Alley", "Anchor", "Apple", "Arrow", "Ashes",
    "Avenue", "Balcony", "Ballad", "Bandit", "Basement", "Battle", "Beach", "Bells", "Bird", "Blade", "Blanket",
    "Blood", "Bloom", "Bones", "Border", "Bottle", "Breeze", "Bridge", "Butterfly", "Cabin", "Cage", "Canyon",
    "Carnival", "Castle", "Chains", "Chapel", "Chase", "Cherry", "Circle", "City", "Cliff", "Clock", "Clouds",
    "Coast", "Comet", "Compass", "Coral", "Crown", "Cure", "Current", "Curtain", "Dagger", "Dance", "Dawn",
    "Desire", "Diamond", "Diary", "Dice", "Dust", "Eclipse", "Empire", "Engine", "Exit", "Fable", "Falcon", "Fame",
    "Fever", "Field", "Flame", "Flood", "Flower", "Fog", "Forest", "Fortune", "Fountain", "Fox", "Frame", "Freedom",
    "Galaxy", "Garden", "Gate", "Gem", "Glory", "Gold", "Grave", "Habit", "Halo", "Hammer", "Heart", "Hills",
    "Hunter", "Hurricane", "Island", "Jungle", "Karma", "Kingdom", "Kiss", "Knife", "Lagoon", "Lake", "Lantern",
    "Legacy", "Legend", "Lemon", "Letter", "Liar", "Lion", "Lotus", "Machine", "Magnet", "Mansion", "Marathon",
    "Mask", "Maze", "Meadow", "Medal", "Memory", "Meteor", "Mission", "Monster", "Moon", "Mountain", "Mystery",
    "Nectar", "Needle", "Nerve", "Ocean", "Oracle", "Orbit", "Palace", "Panther", "Paradox", "Parade", "Pearl",
    "Phantom", "Pilot", "Planet", "Plaza", "Poem", "Portal", "Prayer", "Prism", "Promise", "Pulse", "Puzzle",
    "Queen", "Quest", "Radio", "Raven", "Reason", "Reflex", "Ritual", "River", "Rocket", "Room", "Runway", "Saint",
    "Satellite", "Savior", "Scar", "Season", "Shadow", "Shelter", "Signal", "Silence", "Siren", "Sky", "Skyline",
    "Snake", "Snow", "Soldier", "Spark", "Spirit", "Star", "Storm", "Story", "Stranger", "Sugar", "Sun", "Sunset",
    "Swamp", "Tango", "Temple", "Throne", "Tiger", "Timber", "Torch", "Tower", "Traffic", "Train", "Treasure",
    "Tunnel", "Universe", "Valley", "Venom", "Victory", "Villain", "Vision", "Voyage", "Wall", "Warrior", "Whisper",
    "Wind", "Wing", "Wolf", "Wonder", "Zone"};
const char* const INTL_TITLES[] = {
    "Café Noir", "Corazón",  "Niño",     "Déjà Vu",   "Señorita", "Sueños",   "Über Alles", "Fjörd",
    "Ærø",       "Москва",   "Ночь",     "夜明け",     "東京",      "Αθήνα",    "Łódź",       "São Paulo",
    "Mañana",    "Reykjavík", "İstanbul", "Ça Va",    "Zürich",   "Crème",    "Tōkyō Drift", "Jalapeño"};
const char* const ARTISTS[] = {
    "Lil Véra", "Kairo",    "Young Søren", "Zoë Blaze", "MC Nuñez",  "Élodie", "Baby Ørjan", "Nyx",
    "Jay Koda", "Rico Vale", "Big Thabo",  "Yūki",      "Dima Vólkov", "Mira", "Señor Rojo", "Ana Lúcia"};
const char* const PRODUCERS[] = {"Kairo", "Nüma", "Jaxx", "Astra", "Lumi", "Okoro", "Frėja", "Tomás",
                                 "Hēlio", "Zed",  "Moe",  "Ilyès", "Bjørn", "Kenji", "Ozzy", "Renée"};
const char* const HANDLES[] = {"prodzed", "lumi.beats", "okoro808", "astra_wav", "jaxxonthetrack", "numa.wavs"};
// Keys come in several spellings of the same thing: "Am", "A minor", "Amin".
const char* const KEYS[] = {"Am",  "Gm", "C#m", "Ebm", "F#m", "Bbm", "Dm", "Em", "Cm",       "Fm",
                            "G#m", "Bm", "C",   "F",   "Bb",  "Eb",  "Ab", "D",  "F# minor", "A minor",
                            "C major", "Dmaj", "Amin", "Gmin"};
// 28 whole-number tempos from 70 to 174.
const int BPMS[] = {70,  75,  80,  85,  88,  90,  95,  100, 105, 110, 115, 120, 124, 128,
                    130, 132, 135, 138, 140, 142, 145, 148, 150, 155, 160, 165, 170, 174};
const char* const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};
const char* const STEMS[] = {"Kick", "808", "Melody", "Hi Hats", "Snare", "Vox Chop", "Pad", "Perc"};
// Of these versions only "9.1.0" is older than 11.1, so only it makes flp_file write the split
// tempo events.
const char* const FL_VERSIONS[] = {"20.8.4.2576", "21.2.3.4004", "24.1.1.4239", "12.5.1.165",
                                   "20.9.2.2963", "21.0.3.3517", "11.1.1.38",   "9.1.0"};

// Seconds since the epoch: 2017-01-01, then 1 January of each year, and the last day we date.
constexpr int FIRST_YEAR = 2017;
constexpr int LAST_YEAR = 2025;
// One entry for each year from FIRST_YEAR to LAST_YEAR, plus the next year's start, so index year
// - FIRST_YEAR + 1 stays in range for LAST_YEAR.
constexpr double YEAR_START[] = {1483228800, 1514764800, 1546300800, 1577836800, 1609459200,
                                 1640995200, 1672531200, 1704067200, 1735689600, 1767225600};
constexpr double T_BEGIN = 1483228800;  // 2017-01-01
constexpr double T_END = 1751241600;    // 2025-06-30
constexpr double DAY = 86400;

// Also floors to whole seconds, so every planned time is an integral second inside [T_BEGIN,
// T_END].
double clamp_time(double t) { return std::floor(std::clamp(t, T_BEGIN, T_END)); }

int pick_bpm(Rng& r) { return BPMS[r.below(sizeof BPMS / sizeof BPMS[0])]; }

// Characters no desktop file system accepts, and trailing dots and spaces (refused by Windows).
std::string clean_component(std::string s) {
  // Control characters below 32 also become '_'. UTF-8 bytes are 128 or more as unsigned values
  // and are kept.
  for (char& c : s)
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos || static_cast<unsigned char>(c) < 32) c = '_';
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  // A name that strips down to nothing, such as " . ", becomes "untitled".
  return s.empty() ? "untitled" : s;
}

struct Naming {
  std::string title;   // the song title alone
  std::string name;    // the whole project name
  // Replaced by pick_bpm in make_name; 140 is only the default.
  int bpm = 140;
  std::string key;
};

// A made-up word ("Velora", "Tamsin"): producers name many beats that way, and it gives the library
// the long tail of rare title words a real one has.
std::string coined_word(Rng& r) {
  static const char* const ONSETS[] = {"b", "br", "c", "d", "dr", "f", "g", "k", "kr", "l", "m", "n",
                                       "p", "r", "s", "st", "t", "tr", "v", "z", "sh", "j"};
  static const char* const VOWELS[] = {"a", "e", "i", "o", "u", "ai", "ea", "ou", "y"};
  static const char* const CODAS[] = {"", "", "n", "r", "l", "s", "x", "th", "m"};
  std::string w;
  // Two or three onset-plus-vowel syllables, then a coda; two of the nine codas are empty.
  int syllables = static_cast<int>(r.range(2, 3));
  for (int i = 0; i < syllables; ++i) w += std::string(r.pick(ONSETS)) + r.pick(VOWELS);
  w += r.pick(CODAS);
  // Every onset starts with a lowercase ASCII letter, so this shift always makes an uppercase
  // letter.
  w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// A title word: half from the word lists, half coined.
std::string noun(Rng& r) { return r.chance(0.5) ? std::string(r.pick(NOUNS)) : coined_word(r); }

std::string make_title(Rng& r) {
  // One draw picks the shape by cumulative thresholds: 62% adjective plus word, 10% two words, 8%
  // one word, 5% an international title, 7% word plus number, 8% all lower-case.
  double u = r.unit();
  if (u < 0.62) return std::string(r.pick(ADJECTIVES)) + " " + noun(r);
  if (u < 0.72) return noun(r) + " " + noun(r);
  if (u < 0.80) return noun(r);
  if (u < 0.85) return r.pick(INTL_TITLES);
  if (u < 0.92) return noun(r) + " " + std::to_string(r.range(2, 99));
  return util::to_lower_ascii(std::string(r.pick(ADJECTIVES)) + " " + noun(r));
}

// A project name the way producers write them.
Naming make_name(Rng& r) {
  Naming n;
  n.title = make_title(r);
  n.bpm = pick_bpm(r);
  n.key = r.pick(KEYS);
  const std::string& t = n.title;
  const std::string bpm = std::to_string(n.bpm);
  // w in 0..99 picks the pattern: 24% bare title, 12% type beat, 12% title, bpm and key, and
  // smaller shares for the other shapes below.
  const int w = static_cast<int>(r.below(100));
  if (w < 24) n.name = t;
  else if (w < 36)
    n.name = r.chance(0.7) ? std::string(r.pick(ARTISTS)) + " Type Beat - " + t
                           : util::to_lower(std::string(r.pick(ARTISTS))) + " type beat " + t;
  else if (w < 48) n.name = t + " " + bpm + " " + n.key;
  else if (w < 56) n.name = t + " [prod. " + r.pick(PRODUCERS) + "]";
  else if (w < 61) n.name = t + " x " + r.pick(PRODUCERS);
  else if (w < 67) n.name = r.chance(0.5) ? t + " (feat. " + r.pick(ARTISTS) + ")" : t + " feat. " + r.pick(ARTISTS);
  else if (w < 75) n.name = r.chance(0.5) ? t + " " + bpm + "bpm" : bpm + "bpm " + t + " " + n.key;
  else if (w < 80) n.name = util::replace_all(util::to_lower(t), " ", "_") + "_" + bpm;
  else if (w < 85) {
    const char* a = r.pick(ARTISTS);
    const char* b = r.pick(ARTISTS);
    // Two equal picks would read "X x X", so the second falls back to a fixed name.
    n.name = std::string(a) + " x " + (a == b ? "Kairo" : b) + " Type Beat " + t;
  } else if (w < 88) n.name = t + " @" + r.pick(HANDLES);
  else if (w < 93) {
    static const char* const IDEAS[] = {"Untitled", "new beat", "idea", "sketch", "Pattern"};
    n.name = std::string(r.pick(IDEAS)) + " " + std::to_string(r.range(1, 60));
    if (r.chance(0.4)) n.name += " " + bpm;
  } else if (w < 96) n.name = t + " - " + r.pick(PRODUCERS);
  else n.name = std::string(r.pick(ARTISTS)) + " Type Beat " + std::to_string(r.range(2019, 2025)) + " - " + t + " (" + bpm + "bpm)";
  // Cleaned last, so every pattern ends up a valid file-name component.
  n.name = clean_component(n.name);
  return n;
}

// index is the version number, 2 for a family's second project. The "FINAL" and "(alt mix)" forms
// ignore it, so two versions can get the same name; claim then makes the later one "... (2)".
std::string version_name(Rng& r, const std::string& base, int index /* 2, 3, ... */) {
  const std::string i = std::to_string(index);
  const int w = static_cast<int>(r.below(100));
  if (w < 58) return base + " v" + i;
  if (w < 68) return base + " V" + i;
  if (w < 76) return base + "_v" + i;
  if (w < 83) return base + " v" + i + " final";
  if (w < 88) return base + " FINAL";
  if (w < 93) return base + " (alt mix)";
  return base + " " + i;
}

// DAW of a project family.
std::string pick_project_ext(Rng& r) {
  // Shares per thousand: 855 .flp, 40 .als, 25 .rpp, 20 .logicx, 10 each for .band, .song, .cpr,
  // .ptx and .bwproject, and 5 each for .reason and .npr.
  const int w = static_cast<int>(r.below(1000));
  if (w < 855) return ".flp";
  if (w < 895) return ".als";
  if (w < 920) return ".rpp";
  if (w < 940) return ".logicx";
  if (w < 950) return ".band";
  if (w < 960) return ".song";
  if (w < 970) return ".cpr";
  if (w < 980) return ".ptx";
  if (w < 990) return ".bwproject";
  if (w < 995) return ".reason";
  return ".npr";
}

// ---------------------------------------------------------------------------------------------
// The plan: every folder and file with its content recipe and time, decided before anything is
// written (so the writer can run on several threads and the result stays the same).

enum class Kind : uint8_t { Flp, Als, Rpp, StandIn, BundleData, Wav, Mp3, Png, Text, Junk };

// One planned file. content_of builds its bytes from these fields alone, so writing needs no
// randomness.
struct FileSpec {
  std::string rel;   // relative to the output folder, '/' separated
  Kind kind = Kind::Junk;
  double mtime = 0;
  double bpm = 0;
  uint32_t variant = 0;  // audio frames, FL version index, colour
  std::string title;     // mp3 title tag, stand-in project name
};

// A planned project that renders and exports refer to later; name is the stem the file actually
// got, including any " (2)".
struct Project {
  std::string name;
  std::string dir;
  double mtime = 0;
  int bpm = 140;
  std::string title;
  bool backup = false;  // an FL "Backup" copy: renders never sit beside it
  std::string rel;      // the project file or bundle, relative to the output folder
  bool later_version = false;  // not the first project of its family
};

// Holds the whole plan and the per-folder name registry. Render and export planning pick owners
// from the project lists filled before them, so the phases in plan() depend on their order.
class Planner {
 public:
  Planner(const Options& o, Report& rep) : opt_(o), c_(o.counts), rep_(rep) {}

  std::vector<FileSpec> files;
  std::vector<std::string> dirs;  // in creation order: a parent always before its children
  // One row per audio file added through add_audio; files added directly with add_file get no row.
  std::vector<AudioTruth> truth;  // whose every audio file is

  // Exports run last because they pick owners from both the main and the flat project lists.
  void plan() {
    const bool want_exports = c_.export_files > 0 || c_.export_folders > 0;
    const bool want_flat = c_.flat_projects > 0 || c_.flat_renders > 0;
    add_dir("Projects");
    if (want_flat) add_dir("Flat Dump");
    plan_main();
    if (want_flat) plan_flat();
    if (want_exports) plan_exports();
  }

 private:
  const Options& opt_;
  const Counts& c_;
  Report& rep_;
  // Folders already planned, so add_dir adds each one once.
  std::unordered_set<std::string> dir_set_;
  // Per folder, the lower-cased names of the files and subfolders claimed there so far.
  std::unordered_map<std::string, std::unordered_set<std::string>> taken_;  // dir -> folded names
  std::vector<Project> main_projects_;
  std::vector<Project> flat_projects_;

  // Adds missing ancestors first by recursion, which keeps dirs in parent-before-child order:
  // "Projects/2019/03 March" adds "Projects", then "Projects/2019", then itself.
  void add_dir(const std::string& rel) {
    if (dir_set_.count(rel)) return;
    size_t slash = rel.rfind('/');
    if (slash != std::string::npos) add_dir(rel.substr(0, slash));
    dir_set_.insert(rel);
    dirs.push_back(rel);
    // The name is taken in its parent, so no file or later folder reuses it.
    std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    taken_[parent].insert(util::to_lower(slash == std::string::npos ? rel : rel.substr(slash + 1)));
  }

  // A name not yet used in `dir` (compared without case, as Windows and macOS do): "x", "x (2)", ...
  std::string claim(const std::string& dir, const std::string& stem, const std::string& ext) {
    // After "Beat" is claimed, a request for "beat" gets "beat (2)". The loop always ends, because
    // each try uses a new number.
    auto& used = taken_[dir];
    for (int n = 1;; ++n) {
      std::string name = n == 1 ? stem + ext : stem + " (" + std::to_string(n) + ")" + ext;
      if (used.insert(util::to_lower(name)).second) return name;
    }
  }
  std::string claim_dir(const std::string& parent, const std::string& name) {
    add_dir(parent);
    // The name is cleaned and made unique among its siblings before the folder is added.
    std::string rel = parent + "/" + claim(parent, clean_component(name), "");
    add_dir(rel);
    return rel;
  }

  // The name a project got in its folder (with " (2)" when the first choice was taken).
  static std::string stem_of(const std::string& rel, const std::string& ext) {
    // "Projects/x/Night Shift (2).flp" with ".flp" gives "Night Shift (2)"; a bundle's path ends
    // in its extension too.
    std::string file = rel.substr(rel.rfind('/') + 1);
    return file.substr(0, file.size() - ext.size());
  }

  void add_file(FileSpec f) {
    // rep_.files counts planned files, before any is written.
    ++rep_.files;
    files.push_back(std::move(f));
  }

  // A project file or bundle named `name` in `dir`; answers its path.
  std::string add_project(Rng& r, const std::string& dir, const std::string& name, const std::string& ext,
                          double mtime, int bpm) {
    std::string file = claim(dir, name, ext);
    std::string rel = dir + "/" + file;
    ++rep_.projects_by_ext[ext];
    // About 3% of project files store a tempo half a beat higher, such as 140.5, while the Project
    // keeps the whole bpm.
    double tempo = r.chance(0.03) ? bpm + 0.5 : bpm;
    // Logic and GarageBand projects are folders. The returned path names the folder, and its data
    // files sit inside.
    if (ext == ".logicx" || ext == ".band") {
      add_dir(rel);
      if (ext == ".logicx") {
        add_dir(rel + "/Alternatives/000");
        add_dir(rel + "/Resources");
        add_file({rel + "/Alternatives/000/ProjectData", Kind::BundleData, mtime, tempo, 0, name});
        add_file({rel + "/Resources/ProjectInformation.plist", Kind::BundleData, mtime, tempo, 1, name});
      } else {
        add_file({rel + "/projectData", Kind::BundleData, mtime, tempo, 0, name});
      }
      return rel;
    }
    FileSpec f{rel, Kind::StandIn, mtime, tempo, 0, name};
    if (ext == ".flp") {
      f.kind = Kind::Flp;
      // The version index is drawn here, so content_of needs no randomness.
      f.variant = r.below(sizeof FL_VERSIONS / sizeof FL_VERSIONS[0]);
    } else if (ext == ".als") {
      f.kind = Kind::Als;
    } else if (ext == ".rpp") {
      f.kind = Kind::Rpp;
    }
    add_file(std::move(f));
    return rel;
  }

  // An audio file; owner is the project it belongs to (null: none) and kind what it is to it.
  void add_audio(Rng& r, const std::string& dir, const std::string& stem, bool mp3, double mtime, int bpm,
                 const Project* owner = nullptr, const char* kind = "orphan") {
    // The stem is cleaned and claimed, so two renders with the same stem in one folder become
    // "x.wav" and "x (2).wav". A .wav and an .mp3 of one stem do not collide.
    std::string rel = dir + "/" + claim(dir, clean_component(stem), mp3 ? ".mp3" : ".wav");
    // The truth row records the claimed audio path and the owner's claimed project path; with no
    // owner, the kind is always "orphan".
    truth.push_back({rel, owner ? owner->rel : std::string(), owner ? kind : "orphan"});
    // clamp_time keeps render times, which can lie days away from the project's, inside the dated
    // range.
    FileSpec f{rel, mp3 ? Kind::Mp3 : Kind::Wav, clamp_time(mtime), static_cast<double>(bpm), 0, {}};
    if (mp3) {
      // variant is a frame count: 1 to 4 MP3 frames, or 32 to 480 WAV frames, so the files stay
      // small.
      f.variant = static_cast<uint32_t>(r.range(1, 4));
      // Half of the MP3s carry their stem as the ID3 title; the rest get no tag.
      if (r.chance(0.5)) f.title = stem;
    } else {
      f.variant = static_cast<uint32_t>(r.range(32, 480));
    }
    add_file(std::move(f));
  }

  // The name of a render of project `p`; *orphan is set for a file that belongs to no project.
  // In an export folder a render is not named by the bare title: there, other projects may bear that
  // name, and nobody could tell whose it is.
  std::string render_stem(Rng& r, const Project& p, bool* mp3, bool* orphan, bool in_export = false) {
    *orphan = false;
    const std::string& n = p.name;
    const int w = static_cast<int>(r.below(100));
    *mp3 = r.chance(0.4);
    // 30% use the bare project name; the later branches add master, tag, bpm, mixdown and similar
    // suffixes.
    if (w < 30) return n;
    if (w < 42) return n + " (Master)";
    if (w < 47) return r.chance(0.5) ? n + " - Master" : n + " master";
    if (w < 52) { *mp3 = true; return n + " [prod. " + r.pick(PRODUCERS) + "]"; }
    if (w < 58) { *mp3 = true; return n + " (Tagged)"; }
    if (w < 63) return n + " (Instrumental)";
    if (w < 68) return n + " " + std::to_string(p.bpm) + "bpm";
    if (w < 74) return r.chance(0.5) ? n + "_mixdown" : n + " mixdown";
    if (w < 78) return r.chance(0.5) ? n + " (2)" : n + "_1";
    if (w < 81) return n + " - " + r.pick(ARTISTS) + " Type Beat";
    if (w < 86) {
      static const char* const TAGS[] = {"rough", "demo", "ref", "clean", "bounce"};
      return n + " " + r.pick(TAGS);
    }
    if (w < 90) return n + " Untagged";
    // The title alone (later versions keep their name: "Night Shift" alone is the first one's render).
    if (w < 95) return p.later_version || (in_export && p.title != n) ? n : p.title;
    *orphan = true;
    return orphan_stem(r);
  }

  std::string orphan_stem(Rng& r) {
    const int w = static_cast<int>(r.below(4));
    if (w == 0) return "loop " + std::to_string(r.range(1, 40));
    if (w == 1) return "Recording " + std::to_string(r.range(1, 300));
    if (w == 2) return "vox idea " + std::to_string(r.range(1, 20));
    Naming other = make_name(r);
    // A generated beat name, so some orphans are shaped just like real renders.
    return other.title + " " + std::to_string(other.bpm) + " " + other.key;
  }

  double render_time(Rng& r, double project_mtime) {
    // 75% come after the save, a minute to three days later; the rest are 1 hour to 180 days older
    // than the project.
    if (r.chance(0.75)) return project_mtime + r.uniform(60, 3 * DAY);
    return project_mtime - r.uniform(3600, 180 * DAY);  // the project was saved again later
  }

  // n items over k bins: every bin at least one (when n >= k), the rest at random.
  static std::vector<int> spread(Rng& r, int n, int k) {
    // k <= 0 gives an empty vector, whatever n is.
    std::vector<int> bins(static_cast<size_t>(std::max(k, 0)), 0);
    if (k <= 0) return bins;
    int rest = n;
    // With n = 5 and k = 3, each bin first gets 1 and the 2 left over go to random bins, e.g. {2,
    // 1, 2}. With n < k, some bins stay 0.
    if (n >= k) {
      for (auto& b : bins) b = 1;
      rest = n - k;
    }
    for (int i = 0; i < rest; ++i) ++bins[r.below(static_cast<uint64_t>(k))];
    return bins;
  }

  // Where a project folder goes below the main root, and the year its projects date from (0: any).
  std::string place_folder(Rng& r, int* year) {
    *year = 0;
    const int w = static_cast<int>(r.below(100));
    // 54% go under a year folder, half of those with a month subfolder such as "03 March". The
    // year is returned so the projects can be dated within it.
    if (w < 54) {
      *year = FIRST_YEAR + static_cast<int>(r.below(LAST_YEAR - FIRST_YEAR + 1));
      std::string dir = "Projects/" + std::to_string(*year);
      if (r.chance(0.5)) {
        int m = static_cast<int>(r.below(12));
        char buf[40];
        std::snprintf(buf, sizeof buf, "/%02d %s", m + 1, MONTHS[m]);
        dir += buf;
      }
      return dir;
    }
    if (w < 64) return r.chance(0.5) ? std::string("Projects/Type Beats") : "Projects/Type Beats/" + std::string(r.pick(ARTISTS));
    if (w < 72) return "Projects/Collabs/w " + std::string(r.pick(PRODUCERS));
    if (w < 75) return "Projects/PERFECTION";
    if (w < 78) return "Projects/All Time Favs";
    if (w < 80) return "Projects/100% Finished";
    if (w < 85) return "Projects/Ideas & Loops";
    if (w < 90) return "Projects/Client Work/" + std::string(r.pick(ARTISTS));
    if (w < 94) return "Projects/Old Laptop Backup/Beats " + std::to_string(r.range(2016, 2020));
    // The last 6% sit directly in the root.
    return "Projects";
  }

  void plan_main() {
    // A separate stream for layout, project naming and extras, as the Stream comment describes.
    Rng lay(opt_.seed, S_LAYOUT), pr(opt_.seed, S_PROJECTS), ex(opt_.seed, S_EXTRAS);
    std::vector<int> per_folder = spread(lay, c_.projects, c_.project_folders);
    for (size_t fi = 0; fi < per_folder.size(); ++fi) {
      int year = 0;
      Naming base = make_name(pr);
      std::string dir;
      // With ten or more folders, the first one's projects sit straight in "Projects". Its year
      // stays 0, so they can date from any time.
      if (fi == 0 && per_folder.size() >= 10) {
        dir = "Projects";  // a few projects straight in the root
      } else {
        std::string parent = place_folder(lay, &year);
        // 60% take the base name, 20% the bare title, and 20% "Beat N" with the folder's 1-based
        // index.
        std::string folder_name = lay.chance(0.6) ? base.name : lay.chance(0.5) ? base.title : "Beat " + std::to_string(fi + 1);
        dir = claim_dir(parent, folder_name);
      }
      const size_t first_project = main_projects_.size();
      ++rep_.project_folders_written;
      std::string ext = pick_project_ext(pr);
      // A year folder dates its first project between 1 January and seven days before the next 1
      // January; a folder without a year uses the whole range.
      double t = year ? pr.uniform(YEAR_START[year - FIRST_YEAR], YEAR_START[year - FIRST_YEAR + 1] - 7 * DAY)
                      : pr.uniform(T_BEGIN, T_END);
      t = clamp_time(t);
      // 80% of folders are version families, with one extension and "v2"-style names; in the
      // others, each later project gets its own name and DAW.
      const bool family = pr.chance(0.8);
      bool backup_dir_made = false;
      for (int k = 0; k < per_folder[fi]; ++k) {
        Naming n = base;
        if (k > 0) {
          // Each later project is saved 0.2 to 25 days after the one before it.
          t = clamp_time(t + pr.uniform(0.2 * DAY, 25 * DAY));
          if (family) n.name = clean_component(version_name(pr, base.name, k + 1));
          else n = make_name(pr);
        }
        std::string pdir = dir;
        std::string pext = family ? ext : pick_project_ext(pr);
        // Only a later FL project can go to the Backup subfolder, and only with extras on. The
        // folder is added once per project folder and counted as a folder written.
        if (k > 0 && pext == ".flp" && c_.extras && pr.chance(0.03)) {
          // FL Studio keeps overwritten versions in a "Backup" folder beside the project.
          pdir = dir + "/Backup";
          if (!backup_dir_made) {
            add_dir(pdir);
            ++rep_.project_folders_written;
            backup_dir_made = true;
          }
          char buf[48];
          std::snprintf(buf, sizeof buf, " (overwritten at %dh%02d)", pr.range(0, 23), pr.range(0, 59));
          // A Backup copy keeps the base name with a time suffix, not a version name.
          n.name = base.name + buf;
          ++rep_.visible_backups;
        }
        // backup marks the projects that plan_renders never picks.
        const bool backup = pdir != dir;
        std::string rel = add_project(pr, pdir, n.name, pext, t, n.bpm);
        // Stores the claimed stem, so renders copy any " (2)" the project file got.
        main_projects_.push_back({stem_of(rel, pext), pdir, t, n.bpm, n.title, backup, rel, k > 0 && family});
      }
      // Extras are drawn for each folder's first project only.
      if (c_.extras) plan_folder_extras(ex, dir, main_projects_[first_project]);
    }
    if (c_.extras && !main_projects_.empty()) {
      // An old trash folder nobody emptied: hidden, never scanned.
      std::string trash = "Projects/.Trash";
      add_dir(trash);
      // One trash project per 500 projects, at least one: 5,000 projects give 10.
      int n = std::max(1, c_.projects / 500);
      for (int i = 0; i < n; ++i) {
        Naming nm = make_name(ex);
        add_file({trash + "/" + claim(trash, nm.name, ".flp"), Kind::Flp, clamp_time(ex.uniform(T_BEGIN, T_END)),
                  static_cast<double>(nm.bpm), 0, {}});
        ++rep_.hidden_files;
      }
    }
    plan_renders();
  }

  // Hidden autosaves, staging leftovers, cover art and notes beside one folder's projects.
  void plan_folder_extras(Rng& r, const std::string& dir, const Project& p) {
    // 4% of folders get a hidden autosave folder with one or two FL files, "X (autosave).flp" and
    // then "X (autosave) 1.flp".
    if (r.chance(0.04)) {
      std::string hidden = dir + "/.autosave";
      add_dir(hidden);
      int n = r.range(1, 2);
      for (int i = 0; i < n; ++i) {
        add_file({hidden + "/" + claim(hidden, p.name + " (autosave)", i ? " " + std::to_string(i) + ".flp" : ".flp"),
                  Kind::Flp, clamp_time(p.mtime + r.uniform(60, 3600)), static_cast<double>(p.bpm), 0, {}});
        ++rep_.hidden_files;
      }
    }
    if (r.chance(0.01)) {
      add_file({dir + "/" + claim(dir, ".DS_Store", ""), Kind::Junk, p.mtime, 0, 0, {}});
      ++rep_.hidden_files;
    }
    if (r.chance(0.01)) {
      char tag[32];
      // The tag is eight hex digits from one draw of the extras stream.
      std::snprintf(tag, sizeof tag, " [rd-master-%08x]", static_cast<unsigned>(r.next() & 0xFFFFFFFFu));
      add_file({dir + "/" + claim(dir, p.name + tag, ".flp"), Kind::Flp, p.mtime, static_cast<double>(p.bpm), 0, {}});
      ++rep_.staging_files;
      if (r.chance(0.5)) {
        std::snprintf(tag, sizeof tag, " [rd-render-%08x]", static_cast<unsigned>(r.next() & 0xFFFFFFFFu));
        // A 64-frame WAV added with add_file, not add_audio, so it has no truth row.
        add_file({dir + "/" + claim(dir, p.name + tag, ".wav"), Kind::Wav, p.mtime, 0, 64, {}});
        ++rep_.staging_files;
      }
    }
    if (r.chance(0.03)) {
      static const char* const COVERS[] = {"cover", "artwork", "folder"};
      std::string stem = r.chance(0.4) ? p.name : std::string(r.pick(COVERS));
      // The low 24 bits of one draw are the colour; content_of unpacks them as red, green and blue
      // bytes.
      add_file({dir + "/" + claim(dir, stem, ".png"), Kind::Png, p.mtime, 0, static_cast<uint32_t>(r.next() & 0xFFFFFF), {}});
      ++rep_.cover_images;
    }
    if (r.chance(0.02)) {
      static const char* const NOTES[] = {"lyrics", "notes", "mix notes", "todo"};
      // The title field carries the project name into the note's text.
      add_file({dir + "/" + claim(dir, r.pick(NOTES), ".txt"), Kind::Text, p.mtime, 0, 0, p.name});
      ++rep_.text_files;
    }
  }

  void plan_renders() {
    Rng r(opt_.seed, S_RENDERS);
    if (main_projects_.empty()) return;
    // About a fifth of the projects never got a render.
    std::vector<size_t> rendered;
    // Backup copies never get renders; every other project is kept with chance 0.8.
    for (size_t i = 0; i < main_projects_.size(); ++i)
      if (!main_projects_[i].backup && !r.chance(0.2)) rendered.push_back(i);
    // If every project was skipped, the first one takes all the renders, so each render still has
    // a project.
    if (rendered.empty()) rendered.push_back(0);
    for (int i = 0; i < c_.renders; ++i) {
      // Projects are drawn with replacement, so one project can get several renders.
      const Project& p = main_projects_[rendered[r.below(rendered.size())]];
      bool mp3 = false;
      bool orphan = false;
      std::string stem = render_stem(r, p, &mp3, &orphan);
      add_audio(r, p.dir, stem, mp3, render_time(r, p.mtime), p.bpm, orphan ? nullptr : &p, "render");
      ++rep_.renders_written;
    }
  }

  void plan_flat() {
    Rng r(opt_.seed, S_FLAT);
    const std::string dir = "Flat Dump";
    int left = c_.flat_projects;
    while (left > 0) {
      Naming base = make_name(r);
      // 60% are single projects, the rest families of 2 to 4 versions, cut short by the number of
      // projects left.
      int versions = std::min(left, r.chance(0.6) ? 1 : r.range(2, 4));
      double t = clamp_time(r.uniform(T_BEGIN, T_END));
      // 95% FL, the rest split between .als and .rpp, with one extension for the whole family.
      std::string ext = r.chance(0.95) ? ".flp" : (r.chance(0.5) ? ".als" : ".rpp");
      for (int k = 0; k < versions; ++k) {
        std::string name = k ? clean_component(version_name(r, base.name, k + 1)) : base.name;
        if (k) t = clamp_time(t + r.uniform(0.2 * DAY, 25 * DAY));
        std::string rel = add_project(r, dir, name, ext, t, base.bpm);
        flat_projects_.push_back({stem_of(rel, ext), dir, t, base.bpm, base.title, false, rel, k > 0});
        ++rep_.flat_projects_written;
      }
      left -= versions;
    }
    for (int i = 0; i < c_.flat_renders; ++i) {
      bool mp3 = r.chance(0.4);
      // With flat renders but no flat projects, every flat render is an orphan.
      if (flat_projects_.empty()) {
        add_audio(r, dir, orphan_stem(r), mp3, r.uniform(T_BEGIN, T_END), pick_bpm(r));
      } else {
        const Project& p = flat_projects_[r.below(flat_projects_.size())];
        bool orphan = false;
        std::string stem = render_stem(r, p, &mp3, &orphan);
        add_audio(r, dir, stem, mp3, render_time(r, p.mtime), p.bpm, orphan ? nullptr : &p, "render");
      }
      ++rep_.flat_renders_written;
    }
  }

  std::string export_folder_name(Rng& r, bool bounces) {
    const int w = static_cast<int>(r.below(100));
    const int year = r.range(FIRST_YEAR, LAST_YEAR);
    const int month = r.range(1, 12);
    char buf[64];
    if (bounces) {
      if (w < 60) {
        std::snprintf(buf, sizeof buf, "%d-%02d", year, month);
        return buf;
      }
      if (w < 80) return "Bounces " + std::to_string(r.range(1, 40));
      // Names containing '/' make two levels; plan_exports splits them at the last slash.
      return "Session " + std::to_string(year) + "/" + make_title(r);
    }
    if (w < 40) {
      std::snprintf(buf, sizeof buf, "%d/%02d %s", year, month, MONTHS[month - 1]);
      return buf;
    }
    if (w < 50) return "Beat Tape Vol. " + std::to_string(r.range(1, 30));
    if (w < 58) return "Mixdowns " + std::to_string(year);
    if (w < 68) return "Sent/" + std::string(r.pick(ARTISTS));
    if (w < 74) return "Instrumentals " + std::to_string(r.range(1, 50));
    if (w < 80) return "Für " + std::string(r.pick(ARTISTS));
    if (w < 86) return "Loudness Tests " + std::to_string(r.range(1, 20));
    if (w < 93) return "Beat Pack " + std::to_string(r.range(1, 60)) + " – " + make_title(r);
    return make_title(r) + " Stems";
  }

  void plan_exports() {
    Rng r(opt_.seed, S_EXPORTS);
    // The "Bounces" root exists only with two or more export folders, and then about a third of
    // the folders go there.
    const bool two_roots = c_.export_folders >= 2;
    add_dir("Exports");
    rep_.export_roots.push_back("Exports");
    if (two_roots) {
      add_dir("Bounces");
      rep_.export_roots.push_back("Bounces");
    }
    std::vector<std::string> leaves;
    for (int i = 0; i < c_.export_folders; ++i) {
      const bool bounces = two_roots && r.chance(1.0 / 3.0);
      const std::string root = bounces ? "Bounces" : "Exports";
      std::string name = export_folder_name(r, bounces);
      // Only the last component can collide with a sibling: claim that one.
      std::string parent = root;
      size_t slash = name.rfind('/');
      if (slash != std::string::npos) {
        // The upper part is cleaned but not claimed, so several leaves can share a parent such as
        // "Exports/2021".
        parent = root + "/" + clean_component(name.substr(0, slash));
        name = name.substr(slash + 1);
      }
      leaves.push_back(claim_dir(parent, name));
      ++rep_.export_folders_written;
    }
    // Each leaf gets at least one file when there are at least as many files as leaves.
    std::vector<int> per = spread(r, c_.export_files, static_cast<int>(leaves.size()));
    const size_t all = main_projects_.size() + flat_projects_.size();
    for (size_t li = 0; li < leaves.size(); ++li) {
      for (int k = 0; k < per[li]; ++k) {
        bool mp3 = r.chance(0.45);
        // 20% of export files are orphans, and all of them are when there are no projects.
        if (all == 0 || r.chance(0.2)) {
          add_audio(r, leaves[li], orphan_stem(r), mp3, r.uniform(T_BEGIN, T_END), pick_bpm(r));
        } else {
          // Indices past the main list fall into the flat list, so each list gets exports in
          // proportion to its size.
          size_t idx = r.below(all);
          const Project& p = idx < main_projects_.size() ? main_projects_[idx] : flat_projects_[idx - main_projects_.size()];
          bool orphan = false;
          // 5% are stems named like "Name - 808" and recorded with kind "stem"; the rest use
          // render_stem with in_export set.
          const bool stem_file = r.chance(0.05);
          std::string stem = stem_file ? p.name + " - " + r.pick(STEMS) : render_stem(r, p, &mp3, &orphan, true);
          // 80% are newer than the project by 5 minutes to 40 days, the rest 1 to 120 days older.
          double t = r.chance(0.8) ? p.mtime + r.uniform(300, 40 * DAY) : p.mtime - r.uniform(DAY, 120 * DAY);
          add_audio(r, leaves[li], stem, mp3, t, p.bpm, orphan ? nullptr : &p, stem_file ? "stem" : "render");
        }
        ++rep_.export_files_written;
      }
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Writing

std::string content_of(const FileSpec& f) {
  switch (f.kind) {
    // The modulo keeps the index within the version list.
    case Kind::Flp: return flp_file(FL_VERSIONS[f.variant % (sizeof FL_VERSIONS / sizeof FL_VERSIONS[0])], f.bpm);
    case Kind::Als: return als_file(f.bpm, "Ableton Live 11.3.4");
    // The REAPER header carries the file's own planned time.
    case Kind::Rpp: return rpp_file(f.bpm, static_cast<int64_t>(f.mtime));
    case Kind::StandIn: return placeholder_project(util::extension(f.rel), f.title, f.bpm);
    case Kind::BundleData:
      if (f.variant == 1)
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Tempo</key><real>" +
               std::to_string(f.bpm) + "</real></dict></plist>\n";
      return placeholder_project(".logicx/.band", f.title, f.bpm);
    case Kind::Wav: return wav_file(f.variant);
    case Kind::Mp3: return mp3_file(f.variant, f.title, static_cast<int>(f.bpm));
    case Kind::Png: return png_file(f.variant & 0xFF, (f.variant >> 8) & 0xFF, (f.variant >> 16) & 0xFF);
    case Kind::Text: return "Notes for " + f.title + "\n- fix the 808 slide in the bridge\n- louder hats\n";
    case Kind::Junk: return std::string("\0\0\0\1Bud1", 8);
  }
  return {};
}

bool write_bytes(const std::string& path, const std::string& data, std::string* error) {
#ifdef _WIN32
  // On Windows the path is opened through the wide-character call, so non-ASCII names work.
  std::FILE* fp = _wfopen(util::to_path(path).c_str(), L"wb");
#else
  std::FILE* fp = std::fopen(path.c_str(), "wb");
#endif
  if (!fp) {
    *error = "cannot create " + path;
    return false;
  }
  // An empty file skips fwrite. fclose still runs, and its failure also counts as a write error.
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), fp) == data.size();
  ok = (std::fclose(fp) == 0) && ok;
  if (!ok) *error = "cannot write " + path;
  return ok;
}

std::string thousands(int64_t v) {
  std::string s = std::to_string(v < 0 ? -v : v);
  // Inserts a comma every three digits from the right: 1234567 gives "1,234,567".
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return v < 0 ? "-" + s : s;
}

std::string date_of(double t) {
  using namespace std::chrono;
  // Floors the seconds to a UTC day: 1483228800 gives "2017-01-01".
  year_month_day d{floor<days>(sys_seconds{seconds{static_cast<long long>(t)}})};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

// Its presence marks a folder as an earlier synthlib tree, which prepare_out_dir may clear with
// --force.
constexpr const char* MARKER = ".synthlib.json";

std::string truth_tsv(const std::vector<AudioTruth>& truth) {
  // A header line first, which read_truth skips; the paths are relative to the output folder.
  std::string out = "audio\tproject\tkind\n";
  for (const auto& t : truth) out += t.audio + "\t" + t.project + "\t" + t.kind + "\n";
  return out;
}

// Makes sure out_dir can take the tree: created, empty, or an earlier tree that may be replaced.
bool prepare_out_dir(const Options& o, std::string* error) {
  std::error_code ec;
  fs::path out = util::to_path(o.out_dir);
  // A missing folder skips straight to create_directories.
  if (fs::exists(out, ec)) {
    if (!fs::is_directory(out, ec)) {
      *error = "output path exists and is not a folder: " + o.out_dir;
      return false;
    }
    bool empty = fs::directory_iterator(out, ec) == fs::directory_iterator();
    if (ec) {
      *error = "cannot list " + o.out_dir + ": " + ec.message();
      return false;
    }
    if (!empty) {
      // A non-empty folder without the marker is always refused; with the marker, --force is still
      // needed.
      if (!fs::exists(out / MARKER, ec)) {
        *error = "output folder is not empty and was not written by synthlib; refusing to touch it: " + o.out_dir;
        return false;
      }
      if (!o.force) {
        *error = "output folder holds an earlier synthlib tree; pass --force to replace it: " + o.out_dir;
        return false;
      }
      // Removes what the folder holds but keeps the folder itself.
      for (auto& entry : fs::directory_iterator(out, ec)) {
        fs::remove_all(entry.path(), ec);
        if (ec) {
          *error = "cannot remove " + util::from_path(entry.path()) + ": " + ec.message();
          return false;
        }
      }
    }
  }
  fs::create_directories(out, ec);
  if (ec) {
    *error = "cannot create " + o.out_dir + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

Report generate(const Options& o) {
  const auto started = std::chrono::steady_clock::now();
  Report rep;
  rep.counts = o.counts;
  const Counts& c = o.counts;
  if (o.out_dir.empty()) {
    rep.error = "no output folder given";
    return rep;
  }
  // Every check runs before the disk is touched, so a bad count leaves the output folder as it
  // was.
  if (c.projects < 0 || c.project_folders < 0 || c.renders < 0 || c.export_files < 0 || c.export_folders < 0 ||
      c.flat_projects < 0 || c.flat_renders < 0) {
    rep.error = "counts must not be negative";
    return rep;
  }
  // spread puts at least one project in every folder, so folders may not outnumber projects.
  if (c.project_folders > c.projects) {
    rep.error = "project folders (" + std::to_string(c.project_folders) + ") must not exceed projects (" +
                std::to_string(c.projects) + "): every folder holds at least one project";
    return rep;
  }
  if (c.projects > 0 && c.project_folders == 0) {
    rep.error = "projects need at least one project folder";
    return rep;
  }
  if (c.renders > 0 && c.projects == 0) {
    rep.error = "renders are written beside projects: give at least one project";
    return rep;
  }
  if (c.export_files > 0 && c.export_folders == 0) {
    rep.error = "export files need at least one export folder";
    return rep;
  }
  // An earlier tree is removed only after every count check has passed.
  if (!prepare_out_dir(o, &rep.error)) return rep;

  const std::string root = util::abspath(o.out_dir);
  Planner planner(o, rep);
  // Any exception during planning is reported as an error rather than ending the program.
  try {
    planner.plan();
  } catch (const std::exception& e) {
    rep.error = std::string("planning failed: ") + e.what();
    return rep;
  }
  auto abs = [&](const std::string& rel) { return root + "/" + rel; };
  // Roots are made absolute for the report and marker; the plan itself stays relative.
  rep.project_roots.push_back(abs("Projects"));
  if (c.flat_projects > 0 || c.flat_renders > 0) rep.project_roots.push_back(abs("Flat Dump"));
  for (auto& e : rep.export_roots) e = abs(e);

  // Folders, parents first.
  std::error_code ec;
  // create_directory makes a single level. dirs lists parents before children, so each parent
  // already exists here.
  for (const auto& d : planner.dirs) {
    fs::create_directory(util::to_path(abs(d)), ec);
    if (ec) {
      rep.error = "cannot create " + abs(d) + ": " + ec.message();
      return rep;
    }
  }
  rep.folders = static_cast<int64_t>(planner.dirs.size());

  // Files, on several threads; the content depends only on the plan.
  std::atomic<size_t> next{0};
  std::atomic<int64_t> bytes{0};
  std::mutex err_mu;
  std::string first_error;
  // Each worker takes the next index from the shared counter, so each file is written by exactly
  // one thread. Contents come from the plan alone, so the order of writing does not change the
  // tree.
  auto worker = [&] {
    std::string err;
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= planner.files.size()) return;
      const FileSpec& f = planner.files[i];
      std::string data = content_of(f);
      std::string path = abs(f.rel);
      if (!write_bytes(path, data, &err) || !util::set_mtime(path, f.mtime)) {
        std::lock_guard<std::mutex> l(err_mu);
        // Only the first error is kept. A set_mtime failure leaves err empty, hence the fallback
        // message.
        if (first_error.empty()) first_error = err.empty() ? "cannot set the time of " + path : err;
        // Moving the counter to the end stops the other workers at their next fetch.
        next = planner.files.size();
        return;
      }
      bytes += static_cast<int64_t>(data.size());
    }
  };
  // 1 to 16 threads, with the calling thread as one of them, so jobs = 2 starts one extra thread.
  const int jobs = std::clamp(o.jobs, 1, 16);
  std::vector<std::thread> pool;
  for (int j = 1; j < jobs; ++j) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();
  if (!first_error.empty()) {
    rep.error = first_error;
    return rep;
  }
  rep.bytes = bytes;

  // Folder times: each folder takes the newest time below it; set children first.
  std::unordered_map<std::string, double> dir_time;
  auto parent_of = [](const std::string& rel) {
    size_t s = rel.rfind('/');
    return s == std::string::npos ? std::string() : rel.substr(0, s);
  };
  // Starting from the first file's time makes the min below work; with no files it stays 0.
  rep.oldest_mtime = planner.files.empty() ? 0 : planner.files.front().mtime;
  for (const auto& f : planner.files) {
    // A folder first takes the newest time among the files directly in it.
    double& t = dir_time[parent_of(f.rel)];
    t = std::max(t, f.mtime);
    rep.oldest_mtime = std::min(rep.oldest_mtime, f.mtime);
    rep.newest_mtime = std::max(rep.newest_mtime, f.mtime);
  }
  // Creation order puts a parent before its children: backwards, children come first.
  for (auto it = planner.dirs.rbegin(); it != planner.dirs.rend(); ++it) {
    auto found = dir_time.find(*it);
    // An empty folder with no newer child takes T_BEGIN. Because children come first, a child's
    // final time reaches its parent before the parent's time is set.
    double t = found != dir_time.end() ? found->second : T_BEGIN;
    std::string parent = parent_of(*it);
    if (!parent.empty()) {
      double& pt = dir_time[parent];
      pt = std::max(pt, t);
    }
    // Folder times are set only after every file is written, since adding files to a folder
    // changes its time.
    if (!util::set_mtime(abs(*it), t)) {
      rep.error = "cannot set the time of " + abs(*it);
      return rep;
    }
  }

  // ok is set before the marker is built, so the marker records success; a failed marker write
  // turns it back to false.
  rep.ok = true;
  rep.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  try {
    // The marker is the JSON report plus the seed. scan_compare reads project_roots and
    // export_roots from it.
    util::Json marker = util::Json::parse(report_json(rep));
    marker["seed"] = o.seed;
    util::atomic_write(abs(MARKER), util::dump(marker, 2) + "\n");
    // The truth TSV is written after the marker, with the same atomic write.
    util::atomic_write(abs(TRUTH_FILE), truth_tsv(planner.truth));
  } catch (const std::exception& e) {
    rep.ok = false;
    rep.error = std::string("cannot write the manifest: ") + e.what();
  }
  return rep;
}

std::string format_report(const Report& r) {
  // A failed report prints only its error line.
  if (!r.ok) return "synthlib: " + r.error + "\n";
  std::string s;
  char buf[256];
  std::snprintf(buf, sizeof buf, "synthlib: wrote %s files in %s folders (%.1f MB) in %.2f s\n", thousands(r.files).c_str(),
                thousands(r.folders).c_str(), static_cast<double>(r.bytes) / 1048576.0, r.seconds);
  s += buf;
  const int main_projects = r.counts.projects;
  s += "  main projects    " + thousands(main_projects) + " in " + thousands(r.counts.project_folders) + " folders";
  // Folders written beyond the requested count can only be FL Backup folders, so the difference is
  // shown as those.
  if (r.project_folders_written > r.counts.project_folders)
    s += " (+" + thousands(r.project_folders_written - r.counts.project_folders) + " FL Backup folders)";
  s += "\n  renders beside   " + thousands(r.renders_written) + "\n";
  s += "  export files     " + thousands(r.export_files_written) + " in " + thousands(r.export_folders_written) +
       " export folders\n";
  s += "  flat folder      " + thousands(r.flat_projects_written) + " projects, " + thousands(r.flat_renders_written) +
       " renders\n";
  s += "  project types   ";
  for (auto& [ext, n] : r.projects_by_ext) s += " " + ext + " " + thousands(n);
  s += "\n  extras           " + thousands(r.hidden_files) + " hidden files, " + thousands(r.staging_files) +
       " staging leftovers, " + thousands(r.cover_images) + " cover images, " + thousands(r.text_files) +
       " text notes; " + thousands(r.visible_backups) + " autosave/backup projects (counted above)\n";
  if (r.files > 0) s += "  dates            " + date_of(r.oldest_mtime) + " .. " + date_of(r.newest_mtime) + "\n";
  s += "\nProject roots (settings: beats_root, then extra_beats_folders):\n";
  for (auto& p : r.project_roots) s += "  " + p + "\n";
  s += "Export folders (settings: export_folders):\n";
  if (r.export_roots.empty()) s += "  (none)\n";
  for (auto& p : r.export_roots) s += "  " + p + "\n";
  util::Json cfg = util::Json::object();
  // The first project root becomes beats_root and the others extra_beats_folders, printed as one
  // JSON object.
  cfg["beats_root"] = r.project_roots.empty() ? "" : r.project_roots.front();
  cfg["extra_beats_folders"] = util::Json::array();
  for (size_t i = 1; i < r.project_roots.size(); ++i) cfg["extra_beats_folders"].push_back(r.project_roots[i]);
  cfg["export_folders"] = r.export_roots;
  s += "config.json members:\n  " + util::dump(cfg) + "\n";
  return s;
}

std::string report_json(const Report& r) {
  util::OrderedJson j;
  j["ok"] = r.ok;
  // error appears in the JSON only on failure.
  if (!r.ok) j["error"] = r.error;
  j["project_roots"] = r.project_roots;
  j["export_roots"] = r.export_roots;
  j["projects"] = r.counts.projects;
  j["project_folders"] = r.counts.project_folders;
  j["project_folders_written"] = r.project_folders_written;
  // These are counts written; only projects and project_folders come from the requested counts.
  j["renders"] = r.renders_written;
  j["export_files"] = r.export_files_written;
  j["export_folders"] = r.export_folders_written;
  j["flat_projects"] = r.flat_projects_written;
  j["flat_renders"] = r.flat_renders_written;
  util::OrderedJson by_ext = util::OrderedJson::object();
  for (auto& [ext, n] : r.projects_by_ext) by_ext[ext] = n;
  j["projects_by_ext"] = by_ext;
  j["visible_backups"] = r.visible_backups;
  j["hidden_files"] = r.hidden_files;
  j["staging_files"] = r.staging_files;
  j["cover_images"] = r.cover_images;
  j["text_files"] = r.text_files;
  j["files"] = r.files;
  j["folders"] = r.folders;
  j["bytes"] = r.bytes;
  j["oldest_mtime"] = r.oldest_mtime;
  j["newest_mtime"] = r.newest_mtime;
  j["seconds"] = r.seconds;
  return util::dump(j, 2);
}

}  // namespace wrenly::synthlib
