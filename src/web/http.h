// The program's view of HTTP: requests, responses and the route table. The shell adapts these
// to the HTTP server; feature libraries register routes without knowing the server.
#pragma once

#include "platform/opened_file.h"
#include "util/json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenly::web {

using util::Json;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string path;    // decoded, without the query
  std::multimap<std::string, std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> captures;  // groups of the route pattern
  int local_port = 0;                 // the port the request arrived at

  // The first value of a query parameter, or def.
  std::string query_param(std::string_view name, std::string_view def = "") const;
  bool has_query(std::string_view name) const;
  // Case-insensitive header lookup; empty when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  std::string cookie(std::string_view name) const;
  // The body as a JSON object; a missing or malformed body is an empty object.
  const Json& json() const;

 private:
  mutable std::optional<Json> json_;
};

// A response body streamed from a file that is already open: [offset, offset + length).
struct FileBody {
  std::string path;  // the name it was opened by (logs, tests)
  std::shared_ptr<const platform::OpenedFile> opened;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<FileBody> file;
  // Let the server write its own error page for this status.
  bool server_error_page = false;

  void set_header(std::string name, std::string value);
  std::string header(std::string_view name) const;
};

// JSON answers. Dumps replace invalid UTF-8 instead of failing.
Response json_response(const Json& body, int status = 200);
// {"ok": true} plus the members of extra.
Response ok_response(const Json& extra = Json::object());
// {"ok": false, "error": error}
Response error_response(int status, std::string_view error);
// The server's default error page (media and file routes refuse with it).
Response error_page(int status);

// A file answer with validators and single ranges: ETag and Last-Modified, 304 for a matching
// If-None-Match / If-Modified-Since, Accept-Ranges, 206 for one satisfiable byte range, 416 for
// an unsatisfiable one. A missing file answers the server's 404 page. The file is opened here and
// the answer streams from that open file.
Response file_response(const Request& req, const std::string& path, std::string_view content_type,
                       std::string_view cache_control);
// The same for a file the caller opened (and judged by what was opened).
Response file_response(const Request& req, std::shared_ptr<const platform::OpenedFile> file, std::string path,
                       std::string_view content_type, std::string_view cache_control);
// The same for bytes held in memory (the page itself).
Response bytes_response(const Request& req, std::string data, std::string_view content_type,
                        std::string_view cache_control, double last_modified = 0);

// Content type by extension for media files ("audio/mpeg", "image/png", ...).
std::string guess_content_type(std::string_view path);

using Handler = std::function<Response(const Request&)>;

struct Route {
  std::string method;
  std::string pattern;  // a literal path, or a regular expression when it holds '(' (whole match)
  Handler handler;
};

class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler);
  void get(std::string pattern, Handler handler) { add("GET", std::move(pattern), std::move(handler)); }
  void post(std::string pattern, Handler handler) { add("POST", std::move(pattern), std::move(handler)); }
  const std::vector<Route>& routes() const { return routes_; }

  // Finds the route for method and path, filling req.captures. nullptr when none matches;
  // `path_known` then tells whether another method would have matched (405).
  const Route* match(Request& req, bool* path_known = nullptr) const;

 private:
  std::vector<Route> routes_;
};

// Percent-decoding of a URL component ("+" kept as is).
std::string url_decode(std::string_view s);
std::string url_encode(std::string_view s);
// HTTP date (RFC 7231 IMF-fixdate) and its parser.
std::string http_date(double epoch_seconds);
bool parse_http_date(std::string_view text, double& epoch_seconds);

}  // namespace wrenly::web
