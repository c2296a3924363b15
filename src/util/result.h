// Outcomes of operations that can fail in expected ways.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace wrenly::util {

// ok defaults to true, so a default-constructed Status means success; failure() carries its
// message in error.
struct Status {
  bool ok = true;
  std::string error;
  static Status success() { return {}; }
  static Status failure(std::string e) { return {false, std::move(e)}; }
  explicit operator bool() const { return ok; }
};

template <class T>
struct Result {
  // Success is decided by value being present, not by error being empty: failure("") is still not
  // ok. operator* and -> require ok().
  std::optional<T> value;
  std::string error;

  static Result success(T v) { return Result{std::move(v), {}}; }
  static Result failure(std::string e) { return Result{std::nullopt, std::move(e)}; }
  bool ok() const { return value.has_value(); }
  explicit operator bool() const { return ok(); }
  T& operator*() { return *value; }
  const T& operator*() const { return *value; }
  T* operator->() { return &*value; }
  const T* operator->() const { return &*value; }
};

}  // namespace wrenly::util
