// What the local service trusts. Any web page the user opens can reach 127.0.0.1, so every request
// passes these checks before a route sees it:
//
// - the Host header names this service: 127.0.0.1:<port> or localhost:<port> (a page on another
//   name that rebinds that name to 127.0.0.1 is refused: 421);
// - a body is not nested deeper than util::MAX_BODY_NESTING (400);
// - an API path carries the per-launch token. Reading (GET, HEAD) accepts it from the cookie, the
//   X-Wrenly-Token header or the "t" query parameter; anything else takes the header or the query
//   form, or the cookie together with an Origin that is this service's own (a page on another port
//   of 127.0.0.1 is "same site" and gets the cookie sent along, but never our Origin).
#pragma once

#include "web/http.h"

#include <optional>
#include <string_view>

namespace wrenly::shell {

inline constexpr const char* TOKEN_COOKIE = "wrenly_token";
inline constexpr const char* TOKEN_HEADER = "X-Wrenly-Token";

// True when the Host header names this service on the port the request arrived at.
bool host_is_ours(const web::Request& req);
// True when the Origin header is this service's own origin.
bool origin_is_ours(const web::Request& req);
// API paths served without the token (the page shows the logo before it holds one).
bool is_open_api_path(std::string_view path);
// The refusal for a request that must not reach its route; none when it may.
std::optional<web::Response> refuse_untrusted(const web::Request& req);

}  // namespace wrenly::shell
