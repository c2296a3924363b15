// The native window on a virtual display: closing it runs the shut-down and ends the process.
#include "platform/process.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "util/fs.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace wrenly {
namespace {

Window find_titled(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool hit = title == name;
    XFree(name);
    if (hit) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = find_titled(d, children[i], title);
    if (children) XFree(children);
  }
  return found;
}

// A window may go between listing and asking its name: such errors are no reason to end the test.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// An Xvfb server of its own: the server picks a free display number and writes it to a pipe.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    std::string xvfb = platform::find_program("Xvfb");
    if (xvfb.empty()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1400x900x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      stop_server();
      return;
    }
    name_ = ":" + number;
    XSetErrorHandler(ignore_x_errors);
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) stop_server();
  }
  ~VirtualDisplay() {
    if (display_) XCloseDisplay(display_);
    stop_server();
  }
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }

 private:
  void stop_server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  std::string name_;
  pid_t pid_ = -1;
  Display* display_ = nullptr;
};

TEST(NativeWindow, ClosingTheWindowShutsDownAndExitsWithStatusZero) {
  VirtualDisplay x;
  if (!x.display()) GTEST_SKIP() << "no Xvfb here";
  test::TempDir home;
  std::string log = home.file("Wrenly/wrenly_runtime.log");
  pid_t pid = test::start_program(test::program_env(home.path(), {"DISPLAY=" + x.name()}), home.file("stderr.txt"));
  ASSERT_GT(pid, 0);
  struct EndProgram {
    pid_t& pid;
    ~EndProgram() {
      if (pid > 0) test::kill_program(pid);
    }
  } end_program{pid};

  Window win = 0;
  for (int i = 0; i < 300 && !win; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    win = find_titled(x.display(), DefaultRootWindow(x.display()), "Wrenly");
  }
  ASSERT_NE(win, 0u) << util::read_file(home.file("stderr.txt")).value_or("") << util::read_file(log).value_or("");
  EXPECT_EQ(util::read_file(log).value_or("").find("Native window unavailable"), std::string::npos);

  // What a window manager sends when the user clicks the close button.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = XInternAtom(x.display(), "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display(), "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.display(), win, False, NoEventMask, &ev);
  XFlush(x.display());
  auto closed_at = std::chrono::steady_clock::now();

  EXPECT_EQ(test::wait_program(pid, 15), 0);
  pid = -1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
  EXPECT_GE(seconds, 1.0);  // the exit waits for the shut-down timer
  EXPECT_NE(util::read_file(log).value_or("").find("Window closed; shutting down."), std::string::npos);
}

}  // namespace
}  // namespace wrenly
