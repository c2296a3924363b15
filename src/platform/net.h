// Loopback socket probes for choosing and watching the service port.
#pragma once

#include <string>

namespace wrenly::platform {

// Whether a TCP socket can be bound to host:port right now (the socket is closed again).
bool can_bind(const std::string& host, int port);
// Whether a TCP connection to host:port succeeds within timeout_ms.
bool try_connect(const std::string& host, int port, int timeout_ms);

}  // namespace wrenly::platform
