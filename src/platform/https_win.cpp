// GET through WinHTTP: the system's TLS and certificate store, redirects followed by the system's
// default policy (never from https to http).
#include "platform/https.h"

#include "util/win_text.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>

namespace wrenly::platform {

namespace {
struct HandleCloser {
  void operator()(void* h) const {
    if (h) WinHttpCloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string last_error() {
  DWORD code = GetLastError();
  if (code == ERROR_WINHTTP_TIMEOUT) return "timed out";
  if (code == ERROR_WINHTTP_CANNOT_CONNECT) return "cannot connect";
  if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) return "name not resolved";
  if (code == ERROR_WINHTTP_SECURE_FAILURE) return "secure channel failure";
  return "WinHTTP error " + std::to_string(code);
}
}  // namespace

HttpAnswer http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                    int timeout_seconds) {
  HttpAnswer answer;
  std::wstring wurl = win::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    answer.error = "unsupported address: " + url;
    return answer;
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo) target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  Handle session(WinHttpOpen(L"Wrenly", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) session.reset(WinHttpOpen(L"Wrenly", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    answer.error = last_error();
    return answer;
  }
  const int ms = timeout_seconds * 1000;
  WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) {
    answer.error = last_error();
    return answer;
  }
  DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  Handle request(WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) {
    answer.error = last_error();
    return answer;
  }
  std::wstring header_text;
  for (const auto& [name, value] : headers) header_text += win::widen(name + ": " + value + "\r\n");
  if (!WinHttpSendRequest(request.get(), header_text.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : header_text.c_str(),
                          header_text.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    answer.error = last_error();
    return answer;
  }
  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    answer.error = last_error();
    return answer;
  }
  for (;;) {
    char buf[16384];
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buf, sizeof(buf), &got)) {
      answer.error = last_error();
      answer.body.clear();
      return answer;
    }
    if (got == 0) break;
    answer.body.append(buf, got);
  }
  answer.answered = true;
  answer.status = static_cast<int>(status);
  return answer;
}

}  // namespace wrenly::platform
