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

class VirtualDisplay {
 public:
  VirtualDisplay() {
    std::string xvfb = platform::find_program("Xvfb");
    if (xvfb.empty()) return;
    for (int n = 150 + getpid() % 200; n < 400 && !display_; ++n) {
      if (util::path_exists("/tmp/.X11-unix/X" + std::to_string(n)) || util::path_exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      name_ = ":" + std::to_string(n);
      pid_ = fork();
      if (pid_ == 0) {
        execl(xvfb.c_str(), "Xvfb", name_.c_str(), "-screen", "0", "1400x900x24", "-nolisten", "tcp", nullptr);
        _exit(127);
      }
      for (int i = 0; i < 100 && !display_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        display_ = XOpenDisplay(name_.c_str());
      }
      if (!display_) stop_server();
    }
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
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
  EXPECT_GE(seconds, 1.0);  // the exit waits for the shut-down timer
  EXPECT_NE(util::read_file(log).value_or("").find("Window closed; shutting down."), std::string::npos);
}

}  // namespace
}  // namespace wrenly
