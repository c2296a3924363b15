// The real program in a test: every route registered, its own user-data folder per fixture.
#pragma once

#include "support/temp_dir.h"
#include "util/json.h"
#include "web/http.h"

#include <memory>
#include <string>

namespace wrenly::test {

class TestApp {
 public:
  // Points the process at a fresh user-data folder with the given settings (merged into defaults).
  explicit TestApp(const util::Json& config = util::Json::object());
  ~TestApp();

  TempDir& dir() { return dir_; }
  const std::string& user_data_dir() const { return dir_.path(); }
  // Writes config.json (normalised) and publishes the derived values, as a settings change would.
  void set_config(const util::Json& config);

  // The port in-process requests claim to have arrived at (Host "127.0.0.1:<kPort>" unless the
  // request names another host).
  static constexpr int kPort = 5420;
  // In-process requests through the same handling as the service (token check included).
  web::Response get(const std::string& path_and_query, bool with_token = true);
  web::Response post(const std::string& path_and_query, const util::Json& body = util::Json::object(),
                     bool with_token = true);
  web::Response post_raw(const std::string& path_and_query, const std::string& body, bool with_token = true);
  web::Response request(web::Request req, bool with_token = true);
  // The answer's body as JSON (discarded when it is not JSON).
  static util::Json json(const web::Response& res);

  static const std::string& token();

 private:
  TempDir dir_;
};

// The real HTTP service on a free port (for round trips over a socket).
class TestServer {
 public:
  // tcp_nodelay off only to measure what it saves.
  explicit TestServer(bool tcp_nodelay = true);
  ~TestServer();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  struct Impl;
  Impl* impl_;
};

}  // namespace wrenly::test
