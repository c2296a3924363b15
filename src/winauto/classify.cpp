/*
 * Text tests behind window classification. ASCII lower-casing, trimming, UTF-8-aware cutting and
 * marker stripping feed predicates that sort a window into main window, render or dialog window,
 * save prompt or known dialog. Functions that take `lowered_text` expect text that is already
 * lower-cased; the others lower-case their inputs themselves. Every match is a plain substring
 * search against the hint lists, so the order of hints never changes a yes/no answer.
 */
#include "winauto/classify.h"

#include <cctype>

namespace wrenly::winauto {

// Only A-Z change. Bytes of 0x80 and above pass through, so UTF-8 sequences and byte positions are
// kept.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim(std::string_view s) {
  // The six whitespace characters are tested directly rather than through `std::isspace`, so the
  // result does not depend on the locale or on the sign of `char`. All-space or empty input ends
  // with b == e and yields an empty string.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Counts code points by skipping continuation bytes (10xxxxxx). It cuts just before the lead byte
// of code point n+1, so no sequence is split. Example: "héllo" with n = 2: 'h' takes count to 1,
// 0xC3 takes it to 2, 0xA9 is skipped, and 'l' at i = 3 finds count == 2, so the result is "hé".
// With n = 0 the result is empty; text shorter than n is returned whole.
std::string cut_chars(std::string_view s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count == n) return std::string(s.substr(0, i));
    ++count;
  }
  return std::string(s);
}

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The length of a staging marker starting at lowered[i], or 0.
std::size_t marker_length_at(std::string_view lowered, std::size_t i) {
  // Either head must be followed by exactly eight lower-case hex digits and ']'. The `j + 9` check
  // keeps every read in range. A match returns 11 + 9 = 20, and a failed match on a head that did
  // match returns 0 at once.
  for (std::string_view head : {std::string_view("[rd-render-"), std::string_view("[rd-master-")}) {
    if (lowered.substr(i, head.size()) != head) continue;
    std::size_t j = i + head.size();
    if (j + 9 > lowered.size()) return 0;
    for (std::size_t k = 0; k < 8; ++k)
      if (!is_lower_hex(lowered[j + k])) return 0;
    return lowered[j + 8] == ']' ? head.size() + 9 : 0;
  }
  return 0;
}

}  // namespace

// Matching runs on a lowered copy, so markers match in any case, while the bytes are copied from
// the original title. This works because lower_ascii keeps byte positions. Example: "Song
// [RD-RENDER-0123ABCD] x" becomes "Song  x", keeping both spaces. Every marker in the title is
// removed, not only the first.
std::string strip_staging_marker(std::string_view title) {
  const std::string lowered = lower_ascii(title);
  std::string out;
  for (std::size_t i = 0; i < title.size();) {
    if (std::size_t n = marker_length_at(lowered, i)) {
      i += n;
    } else {
      out += title[i++];
    }
  }
  return out;
}

// Example: " &Don't Save " becomes "don't save", the form the save-prompt No labels are written
// in.
std::string normalise_label(std::string_view label) {
  std::string out;
  for (char c : lower_ascii(trim(label)))
    if (c != '&' && c != '_') out += c;
  return out;
}

bool is_render_or_dialog_window(std::string_view title, std::string_view class_name) {
  // The class follows a space so hints can match either part. The marker is stripped first because
  // its head itself holds the hint "render".
  const std::string text = lower_ascii(strip_staging_marker(title) + " " + std::string(class_name));
  return contains_any(text, RENDER_WINDOW_HINTS);
}

bool looks_like_main_window(std::string_view title, std::string_view class_name) {
  // The class prefix test is case-sensitive and decides before any title or dialog test.
  if (class_name.starts_with(MAIN_WINDOW_CLASS_PREFIX)) return true;
  // Message boxes carry the program's name as their title too: a dialog by class is never the main window.
  const std::string t = lower_ascii(title);
  return t.starts_with("fl studio") && !contains_any(t, SAFE_DIALOG_HINTS) && !is_dialog_class(class_name);
}

// Both sides are lowered, so this is a case-insensitive substring test; a class such as
// "TMsgFormEx" also counts.
bool is_dialog_class(std::string_view class_name) {
  const std::string c = lower_ascii(class_name);
  for (auto hint : DIALOG_CLASS_HINTS)
    if (contains(c, lower_ascii(hint))) return true;
  return false;
}

bool mentions_problems_loading(std::string_view lowered_text) {
  return contains_any(lowered_text, PROBLEMS_LOADING_TEXTS);
}

bool is_save_prompt(std::string_view lowered_text) {
  // A listed phrase decides at once. Otherwise the word "save" together with any yes/no-style word
  // counts.
  if (contains_any(lowered_text, SAVE_PROMPT_TEXTS)) return true;
  // Plain substring tests: "no" also matches inside other words.
  if (!contains(lowered_text, "save")) return false;
  for (std::string_view w : {"yes", "no", "don't save", "dont save"})
    if (contains(lowered_text, w)) return true;
  return false;
}

bool is_known_dialog(std::string_view lowered_text, std::string_view title, std::string_view class_name) {
  if (is_save_prompt(lowered_text) || contains_any(lowered_text, SAFE_DIALOG_HINTS)) return true;
  // The class must be exactly "TMsgForm" (case-sensitive). Its trimmed title, in any case, must
  // then be a bare error, warning or information caption.
  if (class_name != "TMsgForm") return false;
  const std::string t = lower_ascii(trim(title));
  return t == "error" || t == "warning" || t == "information";
}

}  // namespace wrenly::winauto
