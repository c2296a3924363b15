/*
 * Drives the shell in-process for tests. The shell is initialized once per process, with user data
 * in a folder that is never removed; each TestApp then points the app paths at its own folder and
 * merges its config in. Requests are built from a path-and-query string, get a default port, Host
 * header and optionally the API token, and go straight to shell::handle_request. TestServer
 * instead runs the real service on a randomly chosen local port for tests that need sockets.
 */
#include "support/test_app.h"

#include "scan/project_scan.h"
#include "settings/settings.h"
#include "shell/shell.h"
#include "util/app.h"
#include "util/fs.h"
#include "util/text.h"

#include <cstdlib>

#include <mutex>

namespace wrenly::test {

namespace {
void init_once() {
  static std::once_flag once;
  // call_once makes the first TestApp, TestServer or token() call initialize, even from several
  // threads.
  std::call_once(once, [] {
    shell::InitOptions opts;
    opts.script_dir = WRENLY_BINARY_DIR;
    TempDir* first = new TempDir;  // kept: the first folder stays valid for the process
    opts.user_data_dir = first->path();
    opts.file_log = false;
    shell::initialize(opts);
  });
}

// Splits at the first '?', decodes the path, then each '&'-separated pair; empty pairs are skipped
// and a key without '=' gets "". Example: "/api/x?a=1&&b" gives path "/api/x", a="1", b="".
web::Request make_request(const std::string& method, const std::string& path_and_query) {
  web::Request r;
  r.method = method;
  size_t q = path_and_query.find('?');
  r.path = web::url_decode(path_and_query.substr(0, q));
  if (q != std::string::npos) {
    for (auto& part : util::split(path_and_query.substr(q + 1), '&')) {
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string k = web::url_decode(part.substr(0, eq));
      std::string v = eq == std::string::npos ? "" : web::url_decode(part.substr(eq + 1));
      r.query.emplace(k, v);
    }
  }
  return r;
}
}  // namespace

TestApp::TestApp(const util::Json& config) {
  init_once();
  app::AppPaths p = app::make_app_paths(WRENLY_BINARY_DIR, WRENLY_BINARY_DIR, dir_.path());
  // Keeps the executable path set up by initialize rather than the one make_app_paths derives.
  p.executable = app::paths().executable;
  app::set_app_paths(p);
  set_config(config);
}

TestApp::~TestApp() {
  // Nothing of this app's scans is still being written when the next test (or the process's exit)
  // comes.
  scan::project_scanner().flush_index_file();
  app::fire(app::Hook::FoldersChanged);
}

void TestApp::set_config(const util::Json& config) {
  // The lock is held across load, save and publish, so another writer cannot slip in between.
  std::lock_guard<std::recursive_mutex> lock(settings::config_lock());
  settings::Config cfg = settings::load_config();
  // Each top-level key given replaces the stored value; keys not given keep what was loaded.
  for (auto& [k, v] : config.items()) cfg[k] = settings::Config::parse(v.dump());
  settings::save_config(cfg);
  // Reloads what was saved and publishes it, then fires FoldersChanged so listeners see the new
  // folders.
  settings::publish_values(settings::load_config());
  app::fire(app::Hook::FoldersChanged);
}

const std::string& TestApp::token() {
  init_once();
  return shell::api_token();
}

web::Response TestApp::request(web::Request req, bool with_token) {
  if (req.local_port == 0) req.local_port = kPort;
  if (!req.has_header("Host")) req.headers.emplace_back("Host", "127.0.0.1:" + std::to_string(kPort));
  // With with_token false no token header is sent.
  if (with_token) req.headers.emplace_back("X-Wrenly-Token", token());
  return shell::handle_request(req);
}

web::Response TestApp::get(const std::string& pq, bool with_token) {
  return request(make_request("GET", pq), with_token);
}

web::Response TestApp::post(const std::string& pq, const util::Json& body, bool with_token) {
  return post_raw(pq, util::dump(body), with_token);
}

web::Response TestApp::post_raw(const std::string& pq, const std::string& body, bool with_token) {
  web::Request r = make_request("POST", pq);
  r.body = body;
  r.headers.emplace_back("Content-Type", "application/json");
  return request(std::move(r), with_token);
}

util::Json TestApp::json(const web::Response& res) { return util::parse_or_discard(res.body); }

struct TestServer::Impl {
  shell::Service* service = nullptr;
};

TestServer::TestServer(bool tcp_nodelay) : impl_(new Impl) {
  init_once();
  impl_->service = new shell::Service;
  impl_->service->set_tcp_nodelay(tcp_nodelay);
  // Up to 50 tries, each asking find_free_port for a port starting at a random point in
  // 20000–39999, with 40000 as its other argument.
  for (int attempt = 0; attempt < 50; ++attempt) {
    int port = shell::find_free_port(20000 + (std::rand() % 20000), 40000);
    if (impl_->service->bind("127.0.0.1", port)) {
      port_ = port;
      break;
    }
  }
  impl_->service->start_background();
  // Waits up to 5 s for the port to answer before the test goes on.
  shell::wait_for_server(port_, 5.0);
}

TestServer::~TestServer() {
  impl_->service->stop();
  // The service object is intentionally kept: its threads may still be unwinding.
  delete impl_;
}

}  // namespace wrenly::test
