#include "platform/registry.h"

#include "platform/win_text.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace wrenly::platform {

namespace {

// One string value through RegGetValueW (REG_EXPAND_SZ is expanded by the call). False when
// the value vanished, changed type or keeps growing between the size query and the read.
bool read_string_value(HKEY key, const std::wstring& name, std::wstring& out) {
  const DWORD flags = RRF_RT_REG_SZ;  // also accepts REG_EXPAND_SZ, returned expanded
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = 0;
    LSTATUS st = RegGetValueW(key, nullptr, name.c_str(), flags, nullptr, nullptr, &bytes);
    if (st != ERROR_SUCCESS) return false;
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    st = RegGetValueW(key, nullptr, name.c_str(), flags, nullptr, buf.data(), &size);
    if (st == ERROR_MORE_DATA) continue;  // grew meanwhile (or expansion is longer): ask again
    if (st != ERROR_SUCCESS) return false;
    buf.resize(wcsnlen(buf.c_str(), buf.size()));
    out = std::move(buf);
    return true;
  }
  return false;
}

}  // namespace

std::vector<RegistryValue> read_user_registry_values(const std::string& key) {
  std::vector<RegistryValue> out;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, win::widen(key).c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) {
    return out;
  }
  DWORD max_name = 0;
  if (RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_name, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    RegCloseKey(h);
    return out;
  }
  // Value names are limited to 16383 characters; the buffer holds the longest plus its NUL.
  std::wstring name_buf(static_cast<size_t>(max_name) + 1, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD name_len = static_cast<DWORD>(name_buf.size());
    DWORD type = 0;
    LSTATUS st = RegEnumValueW(h, index, name_buf.data(), &name_len, nullptr, &type, nullptr, nullptr);
    if (st == ERROR_MORE_DATA) {
      // A longer name was added after the size query: grow once to the documented maximum.
      if (name_buf.size() >= 16384) break;
      name_buf.assign(16384, L'\0');
      --index;
      continue;
    }
    if (st != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS or a failure: stop with what we have
    if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
    std::wstring name(name_buf.data(), name_len);
    std::wstring data;
    if (!read_string_value(h, name, data)) continue;
    out.push_back({win::narrow(name), win::narrow(data)});
  }
  RegCloseKey(h);
  return out;
}

std::vector<std::string> list_user_registry_subkeys(const std::string& key) {
  std::vector<std::string> out;
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, win::widen(key).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &h) != ERROR_SUCCESS) {
    return out;
  }
  // Key names are limited to 255 characters.
  std::wstring name_buf(256, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD name_len = static_cast<DWORD>(name_buf.size());
    if (RegEnumKeyExW(h, index, name_buf.data(), &name_len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.push_back(win::narrow(std::wstring(name_buf.data(), name_len)));
  }
  RegCloseKey(h);
  return out;
}

}  // namespace wrenly::platform
