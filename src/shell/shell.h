// The process: start-up, the local HTTP service with its access token, the window, shut-down.
#pragma once

#include "web/http.h"

#include <memory>
#include <string>

namespace wrenly::shell {

struct InitOptions {
  std::string script_dir;      // empty: the executable's folder
  std::string user_data_dir;   // empty: resolved per platform (user_data_dir())
  bool dev_mode = false;
  bool console_log = false;
  bool file_log = true;        // tests keep the log in memory (LogCapture) only
};

// Process initialisation: folders, runtime log, settings, token, routes, page. Call once.
void initialize(const InitOptions& options);

// The per-launch token (32 hex digits). Never logged, never stored.
const std::string& api_token();
// The route table every subsystem registers into.
web::Router& router();
// Registers the routes of every subsystem (called by initialize).
void register_all_routes(web::Router& router);

// The per-user data folder: created with its parents; fallback_dir when that fails.
std::string resolve_user_data_dir(const std::string& fallback_dir);
// Locates a shipped file: beside the program first, else in the packaged resources.
std::string shipped_asset(const std::string& name);

// Handles one request the way the service does: the checks of trust.h, routing, cookie, 500 handler.
web::Response handle_request(web::Request& req);

// Connections are served by REQUEST_THREADS threads, more while they are all busy (a connection holds
// its thread while it idles between requests or trickles a request in), up to the ceiling.
inline constexpr size_t REQUEST_THREADS = 8;
inline constexpr size_t REQUEST_THREADS_CEILING = 64;
// A connection that sends nothing for this long while a request is read is closed.
inline constexpr int REQUEST_READ_TIMEOUT_SECONDS = 5;
// An idle kept-alive connection is closed after this long.
inline constexpr int KEEP_ALIVE_TIMEOUT_SECONDS = 2;

// The HTTP service.
class Service {
 public:
  Service();
  ~Service();
  // Binds synchronously; false when the port cannot be bound.
  bool bind(const std::string& host, int port);
  // Serves on a background thread (8 request threads) until stop().
  void start_background();
  void stop();
  int port() const { return port_; }
  // On by default; off only to measure what it saves.
  void set_tcp_nodelay(bool on);

 private:
  struct Impl;
  Impl* impl_;
  int port_ = 0;
};

// The first port from 5420 to 5439 that binds on 127.0.0.1, else 5420.
int find_free_port(int first = 5420, int last = 5439);
// Waits until 127.0.0.1:port accepts a connection, at most timeout seconds.
bool wait_for_server(int port, double timeout_seconds = 20.0);

// The packaged program's main sequence; answers the exit status.
int run_main();
// The development run: serves in the foreground on port 5420.
int run_dev();
// Entry point: chooses the run by WRENLY_DEV.
int run(int argc, char** argv);

// Stops workers and child processes (window closing).
void shutdown_cleanup();
// Flushes the log and ends the process at once with this status.
[[noreturn]] void hard_exit(int code);
// Starts the "WrenlyHardExit" thread: ends the process with status 0 after delay seconds.
void schedule_hard_exit(double delay_seconds = 1.5);

}  // namespace wrenly::shell
