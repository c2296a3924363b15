#include "shell/shell.h"

#include "platform/net.h"
#include "shell/request_pool.h"
#include "shell/trust.h"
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

std::string status_text(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 421: return "Misdirected Request";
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

// The route's answer; an error that escapes it is logged and answers the generic 500.
web::Response route_request(web::Request& req) {
  bool path_known = false;
  const web::Route* route = router().match(req, &path_known);
  if (!route) return web::error_page(path_known ? 405 : 404);
  std::string what;
  try {
    return route->handler(req);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown error";
  }
  util::log_runtime("Unhandled 500 on " + req.method + " " + req.path + ":\n" + what, "error");
  return web::error_response(500, "Internal error. See wrenly_runtime.log for details.");
}

}  // namespace

web::Response handle_request(web::Request& req) {
  if (auto refused = refuse_untrusted(req)) {
    if (refused->server_error_page && refused->body.empty()) fill_error_page(*refused);
    return std::move(*refused);  // a refused request never gets the cookie
  }
  web::Response res = route_request(req);
  if (res.server_error_page && res.body.empty()) fill_error_page(res);
  // Cookie hand-out: always for the page itself; elsewhere when the request had none.
  bool set_cookie = req.path == "/" || (res.status != 401 && req.cookie(TOKEN_COOKIE).empty());
  if (set_cookie)
    res.headers.emplace_back("Set-Cookie", std::string(TOKEN_COOKIE) + "=" + api_token() + "; Path=/; SameSite=Strict");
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
  r.local_port = hreq.local_port;
  return r;
}

void to_httplib(web::Response& res, httplib::Response& hres) {
  hres.status = res.status;
  for (auto& [k, v] : res.headers) hres.headers.emplace(k, v);
  if (res.file) {
    std::shared_ptr<const platform::OpenedFile> file = res.file->opened;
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
          int64_t got = file->read_at(base + offset, buf, std::min(length, sizeof buf));
          if (got <= 0) return false;
          return sink.write(buf, static_cast<size_t>(got));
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
  auto& writable = const_cast<httplib::Request&>(hreq);
  // Ranges are answered by the program itself (file answers); keep the server from applying them again.
  writable.ranges.clear();
  // Answers go out uncompressed. The server compresses text answers on its own whenever the client
  // accepts an encoding, and its brotli runs at the top quality: minutes for a large library list,
  // to save bytes on the loopback interface where they cost nothing. It reads the header from this
  // request after the handler, so the header is dropped here.
  writable.headers.erase("Accept-Encoding");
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
  s->new_task_queue = [] {
    return new RequestPool(REQUEST_THREADS, REQUEST_THREADS_CEILING, std::chrono::seconds(30));
  };
  // Small answers go out at once instead of waiting for the peer's delayed acknowledgement.
  s->set_tcp_nodelay(true);
  s->set_read_timeout(REQUEST_READ_TIMEOUT_SECONDS, 0);
  s->set_keep_alive_timeout(KEEP_ALIVE_TIMEOUT_SECONDS);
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

void Service::set_tcp_nodelay(bool on) { impl_->server->set_tcp_nodelay(on); }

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
