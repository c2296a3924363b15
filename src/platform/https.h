// A plain HTTP(S) GET for the program's few outside requests. Certificates are verified; only
// "http" and "https" addresses are followed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wrenly::platform {

struct HttpAnswer {
  bool answered = false;  // a status line arrived; false for a transport failure (see error)
  int status = 0;
  std::string body;
  std::string error;      // the transport failure: no connection, time-out, TLS, bad address
};

// One GET with the given request headers; the whole exchange ends after timeout_seconds.
// Redirects are followed (at most 5, http and https only).
HttpAnswer http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                    int timeout_seconds);

}  // namespace wrenly::platform
