// A stand-in for FL Studio in tests: it answers the command line "/R <project> /E<format> /O<out>"
// with an exit code and a render file, as a scenario file says, and records how it was started.
//
// Scenario: "scenario.txt" in the working folder, else beside the program; lines key=value:
//   delay=<seconds>       wait before writing
//   write=out|beside|none  the file: /O path + ".wav" (default), <project stem>.wav beside it, none
//   suffix=<text>          added to the file's stem ("_Master": a name only a folder search finds)
//   folder=<path>          written into this folder instead (an export folder), same file name
//   seconds=<n>            length of the WAV written (default 10)
//   rate=<hz> channels=<n> its sample rate (default 8000) and channels (default 2)
//   format=pcm|float|extensible|adpcm  16-bit PCM (default), 32-bit float, 16-bit PCM in an
//                          extensible header, or a header with format tag 2
//   slow=<seconds>         writes the header first (sizes 0), the samples over this time, then the sizes
//   backdate=<seconds>     sets the file's time this far before the start
//   exit=<code>            exit code (default 0)
//   crash=1                abort instead of exiting
//   hang=1                 never exit on its own (after writing)
//   ignore_term=1          ignore SIGTERM (inherited by the child)
//   child=1                start a child process that hangs
// Record: one line per start appended to "calls.log" beside the program:
//   pid <pid> child <pid or 0>|cwd <folder>|fds <n,n,...>|argv <a>|argv <b>...
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::map<std::string, std::string> read_scenario(const std::string& program_dir) {
  std::map<std::string, std::string> s;
  std::ifstream in("scenario.txt");
  if (!in) in.open(program_dir + "/scenario.txt");
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) s[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return s;
}

// The descriptors open at start, beyond the three standard streams.
std::string open_descriptors() {
  std::string out;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return out;
  int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd == own || fd <= 2) continue;
    out += (out.empty() ? "" : ",") + std::to_string(fd);
  }
  closedir(d);
  return out;
}

std::string working_folder() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

pid_t start_hanging_child() {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

std::string option(int argc, char** argv, const std::string& prefix) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::string(argv[i]).substr(prefix.size());
  return "";
}

std::string project_arg(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "/R") return argv[i + 1];
  return "";
}

void le(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The WAV's header; the sizes are left 0 when `sized` is false (a write in progress).
std::string wav_header(const std::string& format, int rate, int channels, uint32_t data_size, bool sized) {
  bool is_float = format == "float";
  int bits = is_float ? 32 : 16, align = channels * bits / 8;
  int tag = format == "extensible" ? 0xFFFE : format == "adpcm" ? 2 : is_float ? 3 : 1;
  std::string fmt;
  le(fmt, tag, 2);
  le(fmt, channels, 2);
  le(fmt, rate, 4);
  le(fmt, static_cast<uint32_t>(rate * align), 4);
  le(fmt, align, 2);
  le(fmt, bits, 2);
  if (tag == 0xFFFE) {
    le(fmt, 22, 2);
    le(fmt, bits, 2);
    le(fmt, 0, 4);  // channel mask
    le(fmt, 1, 4);  // sub-format: PCM, then the rest of the audio base GUID
    fmt += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
  }
  std::string out = "RIFF";
  le(out, sized ? 4 + 8 + fmt.size() + 8 + data_size : 0, 4);
  out += "WAVEfmt ";
  le(out, fmt.size(), 4);
  out += fmt + "data";
  le(out, sized ? data_size : 0, 4);
  return out;
}

// A 440 Hz tone on every channel.
std::string wav_samples(const std::string& format, int rate, int channels, int64_t frames) {
  std::string out;
  out.reserve(static_cast<size_t>(frames * channels * 4));
  for (int64_t f = 0; f < frames; ++f) {
    double v = 0.25 * std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(f) / rate);
    for (int c = 0; c < channels; ++c) {
      if (format == "float") {
        float x = static_cast<float>(v);
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        le(out, bits, 4);
      } else {
        le(out, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))), 2);
      }
    }
  }
  return out;
}

void write_render(const std::string& target, std::map<std::string, std::string>& sc, double started) {
  auto num = [&](const char* k, double def) { return sc.count(k) ? std::atof(sc[k].c_str()) : def; };
  std::string format = sc.count("format") ? sc["format"] : "pcm";
  int rate = static_cast<int>(num("rate", 8000)), channels = static_cast<int>(num("channels", 2));
  std::string samples = wav_samples(format, rate, channels, static_cast<int64_t>(rate * num("seconds", 10)));
  std::string header = wav_header(format, rate, channels, static_cast<uint32_t>(samples.size()), true);
  double slow = num("slow", 0);
  std::ofstream out(target, std::ios::binary);
  if (slow > 0) {
    out << wav_header(format, rate, channels, 0, false) << std::flush;
    const int steps = 10;
    for (int i = 0; i < steps; ++i) {
      size_t from = samples.size() * i / steps, to = samples.size() * (i + 1) / steps;
      out.write(samples.data() + from, static_cast<std::streamsize>(to - from));
      out.flush();
      std::this_thread::sleep_for(std::chrono::duration<double>(slow / steps));
    }
    out.seekp(0);
    out << header;
  } else {
    out << header << samples;
  }
  out.close();
  if (sc.count("backdate")) {
    double t = started - num("backdate", 0);
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(t);
    times[0].tv_usec = times[1].tv_usec = 0;
    utimes(target.c_str(), times);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string fds = open_descriptors();
  std::string self = argv[0];
  std::string program_dir = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
  auto sc = read_scenario(program_dir);
  auto is = [&](const char* k) { return sc.count(k) && sc[k] == "1"; };
  if (is("ignore_term")) std::signal(SIGTERM, SIG_IGN);
  pid_t child = is("child") ? start_hanging_child() : 0;

  std::ostringstream rec;
  rec << "pid " << getpid() << " child " << child << "|cwd " << working_folder() << "|fds " << fds;
  for (int i = 0; i < argc; ++i) rec << "|argv " << argv[i];
  std::ofstream(program_dir + "/calls.log", std::ios::app) << rec.str() << "\n";

  if (sc.count("delay")) std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(sc["delay"].c_str())));
  std::string write = sc.count("write") ? sc["write"] : "out";
  std::string target;
  if (write == "out") target = option(argc, argv, "/O") + ".wav";
  if (write == "beside") {
    std::string project = project_arg(argc, argv);
    target = project.substr(0, project.rfind('.')) + ".wav";
  }
  if (!target.empty() && target != ".wav") {
    target = target.substr(0, target.size() - 4) + (sc.count("suffix") ? sc["suffix"] : "") + ".wav";
    if (sc.count("folder")) target = sc["folder"] + target.substr(target.rfind('/'));
    write_render(target, sc, started);
  }
  if (is("crash")) std::abort();
  while (is("hang")) pause();
  return sc.count("exit") ? std::atoi(sc["exit"].c_str()) : 0;
}
