/*
 * refuse_untrusted applies its checks in order: the Host header first, then body nesting for any
 * method but GET and HEAD, then the token for API paths other than the two open ones. The first
 * two refusals answer JSON errors on /api/ paths and error pages elsewhere. Token refusals are
 * reached only on API paths and always answer JSON.
 */
#include "shell/trust.h"

#include "shell/shell.h"
#include "util/json.h"
#include "util/text.h"

#include <string>

namespace wrenly::shell {

namespace {

bool is_reading(const web::Request& req) { return req.method == "GET" || req.method == "HEAD"; }

// rfind at position 0 is a prefix test: "/api/x" matches, while "/apix" and "/api" do not.
bool is_api(const web::Request& req) { return req.path.rfind("/api/", 0) == 0; }

// "127.0.0.1:<port>" and "localhost:<port>" (host names compare without case).
bool names_us(std::string_view authority, int port) {
  if (port <= 0) return false;
  const std::string suffix = ":" + std::to_string(port);
  if (authority.size() <= suffix.size() || authority.substr(authority.size() - suffix.size()) != suffix) return false;
  std::string_view host = authority.substr(0, authority.size() - suffix.size());
  return host == "127.0.0.1" || util::iequals_ascii(host, "localhost");
}

web::Response refusal(const web::Request& req, int status, std::string_view error) {
  if (is_api(req)) return web::error_response(status, error);
  return web::error_page(status);
}

enum class TokenFrom { None, Cookie, HeaderOrQuery };

// The header or query token is checked before the cookie, so a request carrying both counts as
// HeaderOrQuery. An empty token, before initialize, matches nothing.
TokenFrom token_source(const web::Request& req) {
  const std::string& token = api_token();
  if (token.empty()) return TokenFrom::None;
  if (req.header(TOKEN_HEADER) == token || (req.has_query("t") && req.query_param("t") == token))
    return TokenFrom::HeaderOrQuery;
  if (req.cookie(TOKEN_COOKIE) == token) return TokenFrom::Cookie;
  return TokenFrom::None;
}

}  // namespace

bool host_is_ours(const web::Request& req) { return names_us(util::trim(req.header("Host")), req.local_port); }

bool origin_is_ours(const web::Request& req) {
  std::string origin = util::trim(req.header("Origin"));
  constexpr std::string_view kScheme = "http://";
  if (origin.rfind(kScheme, 0) != 0) return false;
  return names_us(std::string_view(origin).substr(kScheme.size()), req.local_port);
}

bool is_open_api_path(std::string_view path) { return path == "/api/logo" || path == "/api/about_logo"; }

std::optional<web::Response> refuse_untrusted(const web::Request& req) {
  if (!host_is_ours(req)) return refusal(req, 421, "Host not allowed");
  // The nesting check applies to every path, API or not, and runs before the token check.
  if (!is_reading(req) && util::json_nesting_exceeds(req.body))
    return refusal(req, 400, "Request body is nested too deeply.");
  if (!is_api(req) || is_open_api_path(req.path)) return std::nullopt;
  switch (token_source(req)) {
    case TokenFrom::HeaderOrQuery: return std::nullopt;
    case TokenFrom::Cookie:
      // A cookie alone is enough for GET and HEAD. Other methods also need an Origin naming this
      // service, else they get 403 rather than 401.
      if (is_reading(req) || origin_is_ours(req)) return std::nullopt;
      return web::error_response(403, "Cross-site request refused");
    case TokenFrom::None: break;
  }
  // No token from any source, or a wrong one: 401.
  return web::error_response(401, "unauthorized");
}

}  // namespace wrenly::shell
