// A stand-in for FL Studio in tests: it answers the command line "/R <project> /E<format> /O<out>"
// with an exit code and a render file, as a scenario file says, and records how it was started.
//
// Scenario: "scenario.txt" in the working folder, else beside the program; lines key=value:
//   delay=<seconds>       wait before writing
//   write=out|beside|none  the file: /O path + ".wav" (default), <project stem>.wav beside it, none
//   seconds=<n>            length of the WAV written (default 1)
//   exit=<code>            exit code (default 0)
//   crash=1                abort instead of exiting
//   hang=1                 never exit on its own (after writing)
//   ignore_term=1          ignore SIGTERM (inherited by the child)
//   child=1                start a child process that hangs
// Record: one line per start appended to "calls.log" beside the program:
//   pid <pid> child <pid or 0>|cwd <folder>|fds <n,n,...>|argv <a>|argv <b>...
#include "support/wav_writer.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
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
    int rate = 8000;
    int64_t frames = static_cast<int64_t>(rate * (sc.count("seconds") ? std::atof(sc["seconds"].c_str()) : 1.0));
    std::ofstream(target, std::ios::binary)
        << wrenly::test::wav_bytes(frames, rate, 2, [](int64_t f, int) { return 0.25 * ((f / 20) % 2 ? 1 : -1); });
  }
  if (is("crash")) std::abort();
  while (is("hang")) pause();
  return sc.count("exit") ? std::atoi(sc["exit"].c_str()) : 0;
}
