// The record one render shares between the render driver and the two automation ticks. Every field
// is read and written on its own under a small mutex that is never held across a system call or a
// sleep: callers copy a value out, work on it, and store it back.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "winauto/window_system.h"

namespace wrenly::winauto {

// A dialog automation stopped trying to dismiss.
struct BlockedDialog {
  Hwnd hwnd = 0;
  std::string title;       // the title, else the class, else "Unknown dialog"
  std::string class_name;  // the class or ""
  std::string text;        // the first 500 characters of the title and child texts
  double since = 0;        // when first recorded, seconds since the epoch
};

struct RenderClick {
  int n = 0;
  double at = 0;
};

using BlockedByHwnd = std::map<Hwnd, BlockedDialog>;

class SupervisorState {
 public:
  explicit SupervisorState(std::string render_mode = "auto");

  // Written by the driver.
  std::int64_t last_output_size() const;
  void set_last_output_size(std::int64_t bytes);
  double last_output_seen_at() const;  // 0 until the render file is first seen
  void set_last_output_seen_at(double t);
  std::string render_mode() const;
  void set_render_mode(std::string mode);

  // Written by the dialog supervisor.
  std::optional<BlockedDialog> blocked_dialog() const;
  void set_blocked_dialog(std::optional<BlockedDialog> d);
  std::optional<bool> awaiting_start() const;
  void set_awaiting_start(std::optional<bool> v);
  std::optional<RenderClick> render_click() const;
  void set_render_click(RenderClick c);
  BlockedByHwnd blocked_by_hwnd() const;
  void set_blocked_by_hwnd(BlockedByHwnd m);

 private:
  mutable std::mutex mu_;
  std::optional<BlockedDialog> blocked_dialog_;
  std::int64_t last_output_size_ = 0;
  double last_output_seen_at_ = 0;
  std::string render_mode_;
  std::optional<bool> awaiting_start_;
  std::optional<RenderClick> render_click_;
  BlockedByHwnd blocked_by_hwnd_;
};

}  // namespace wrenly::winauto
