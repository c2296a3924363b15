#include "shell/shell.h"

#include "platform/net.h"
#include "util/app.h"
#include "util/log.h"
#include "util/text.h"
#include "util/thread.h"

#include <httplib.h>

#include <cstdio>
#include <memory>
#include <thread>


namespace wrenly::shell {

namespace {

constexpr const char* kTokenCookie = "wrenly_token";
constexpr const char* kTokenHeader = "X-Wrenly-Token";

bool is_open_api_path(const std::string& path) { return path == "/api/logo" || path == "/api/about_logo"; }

bool token_ok(const web::Request& req) {
  const std::string& token = api_token();
  if (token.empty()) return false;
  return req.cookie(kTokenCookie) == token || req.header(kTokenHeader) == token ||
         (req.has_query("t") && req.query_param("t") == token);
}

std::string status_text(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

// The plain page errors of media and file routes answer with.
void fill_error_page(web::Response& r) {
  std::string text = std::to_string(r.status) + " " + status_text(r.status);
  r.content_type = "text/html; charset=utf-8";
  r.body = "<!doctype html>\n<html lang=\"en\">\n<title>" + text + "</title>\n<h1>" + status_text(r.status) +
           "</h1>\n</html>\n";
}

}  // namespace

web::Response handle_request(web::Request& req) {
  web::Response res;
  bool api = req.path.rfind("/api/", 0) == 0;
  if (api && !is_open_api_path(req.path) && !token_ok(req)) {
    res = web::json_response(web::Json{{"ok", false}, {"error", "unauthorized"}}, 401);
  } else {
    bool path_known = false;
    const web::Route* route = router().match(req, &path_known);
    if (!route) {
      res = web::error_page(path_known ? 405 : 404);
    } else {
      try {
        res = route->handler(req);
      } catch (const std::exception& e) {
        util::log_runtime("Unhandled 500 on " + req.method + " " + req.path + ":\n" + e.what(), "error");
        res = web::error_response(500, "Internal error. See wrenly_runtime.log for details.");
      } catch (...) {
        util::log_runtime("Unhandled 500 on " + req.method + " " + req.path + ":\nunknown error", "error");
        res = web::error_response(500, "Internal error. See wrenly_runtime.log for details.");
      }
    }
  }
  if (res.server_error_page && res.body.empty()) fill_error_page(res);
  // Cookie hand-out: always for the page itself; elsewhere when the request had none.
  bool set_cookie = req.path == "/" || (res.status != 401 && req.cookie(kTokenCookie).empty());
  if (set_cookie)
    res.headers.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" + api_token() + "; Path=/; SameSite=Strict");
  return res;
}

// ---- the server ----

struct Service::Impl {
  httplib::Server* server = nullptr;  // lives as long as the process: request threads may still use it
  socket_t socket = INVALID_SOCKET;   // the last socket the server made, the listening one after a bind
};

namespace {

web::Request to_request(const httplib::Request& hreq) {
  web::Request r;
  r.method = hreq.method;
  r.path = hreq.path;
  for (auto& [k, v] : hreq.params) r.query.emplace(k, v);
  for (auto& [k, v] : hreq.headers) r.headers.emplace_back(k, v);
  r.body = hreq.body;
  return r;
}

void to_httplib(web::Response& res, httplib::Response& hres) {
  hres.status = res.status;
  for (auto& [k, v] : res.headers) hres.headers.emplace(k, v);
  if (res.file) {
    auto file = std::shared_ptr<FILE>(std::fopen(res.file->path.c_str(), "rb"), [](FILE* f) {
      if (f) std::fclose(f);
    });
    if (!file) {
      hres.status = 404;
      web::Response e = web::error_page(404);
      fill_error_page(e);
      hres.set_content(e.body, e.content_type.c_str());
      return;
    }
    uint64_t base = res.file->offset;
    hres.set_content_provider(
        static_cast<size_t>(res.file->length), res.content_type.c_str(),
        [file, base](size_t offset, size_t length, httplib::DataSink& sink) {
          char buf[65536];
          size_t want = std::min(length, sizeof buf);
#ifdef _WIN32
          if (_fseeki64(file.get(), static_cast<long long>(base + offset), SEEK_SET) != 0) return false;
#else
          if (fseeko(file.get(), static_cast<off_t>(base + offset), SEEK_SET) != 0) return false;
#endif
          size_t got = std::fread(buf, 1, want, file.get());
          if (got == 0) return false;
          return sink.write(buf, got);
        });
    return;
  }
  if (res.status == 304 || (res.body.empty() && res.status == 204)) return;
  // Moved, not copied: a library listing can be tens of megabytes.
  hres.body = std::move(res.body);
  hres.headers.erase("Content-Type");
  hres.set_header("Content-Type", res.content_type);
}

void dispatch(const httplib::Request& hreq, httplib::Response& hres) {
  // Ranges are answered by the program itself (file answers); keep the server from applying them again.
  const_cast<httplib::Request&>(hreq).ranges.clear();
  web::Request req = to_request(hreq);
  web::Response res = handle_request(req);
  to_httplib(res, hres);
}

void only_reuse_addr(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  // Windows: exclusive use, so a second program can never bind the same port.
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
  // SO_REUSEADDR but never SO_REUSEPORT: two instances must not share a port.
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
#endif
}

}  // namespace

Service::Service() : impl_(new Impl) {
  auto* s = new httplib::Server;
  s->new_task_queue = [] { return new httplib::ThreadPool(8); };
  s->set_socket_options([impl = impl_](socket_t sock) {
    only_reuse_addr(sock);
    impl->socket = sock;
  });
  s->set_default_headers({{"Server", "Wrenly"}});
  s->set_keep_alive_max_count(100);
  s->set_payload_max_length(256ull * 1024 * 1024);
  const char* any = "/.*";
  s->Get(any, dispatch);
  s->Post(any, dispatch);
  s->Put(any, dispatch);
  s->Delete(any, dispatch);
  s->Patch(any, dispatch);
  s->Options(any, dispatch);
  s->set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    util::log_runtime("Unhandled 500 on " + req.method + " " + req.path + ":\n" + what, "error");
    res.status = 500;
    res.set_content(util::dump(web::Json{{"ok", false}, {"error", "Internal error. See wrenly_runtime.log for details."}}),
                    "application/json");
  });
  impl_->server = s;
}

Service::~Service() {
  // The server object is kept: a request thread may still be finishing.
  delete impl_;
}

bool Service::bind(const std::string& host, int port) {
  port_ = port;
  if (!impl_->server->bind_to_port(host.c_str(), port)) return false;
#ifndef _WIN32
  // The server listens with a queue of 5; the page opens more connections than that at once, and a
  // connection dropped from a full queue waits a second before it tries again. Listening again on
  // the same socket only enlarges the queue.
  ::listen(impl_->socket, SOMAXCONN);
#endif
  return true;
}

void Service::start_background() {
  httplib::Server* s = impl_->server;
  util::spawn_thread("WrenlyHttpService", [s] { s->listen_after_bind(); });
}

void Service::stop() { impl_->server->stop(); }

int find_free_port(int first, int last) {
  for (int port = first; port <= last; ++port)
    if (platform::can_bind(app::HOST, port)) return port;
  return first;
}

bool wait_for_server(int port, double timeout_seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (platform::try_connect(app::HOST, port, 500)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace wrenly::shell
