#include "platform/key_sender.h"

#include <map>

namespace wrenly::platform {

namespace {

// Virtual-key codes of the named keys.
const std::map<std::string, uint16_t>& named_keys() {
  static const std::map<std::string, uint16_t> keys = {
      {"ENTER", 0x0D},  {"TAB", 0x09},    {"ESC", 0x1B},  {"ESCAPE", 0x1B}, {"BACKSPACE", 0x08}, {"BS", 0x08},
      {"BKSP", 0x08},   {"DELETE", 0x2E}, {"DEL", 0x2E},  {"INSERT", 0x2D}, {"INS", 0x2D},       {"UP", 0x26},
      {"DOWN", 0x28},   {"LEFT", 0x25},   {"RIGHT", 0x27}, {"HOME", 0x24},  {"END", 0x23},       {"PGUP", 0x21},
      {"PGDN", 0x22},   {"SPACE", 0x20},
  };
  return keys;
}

std::optional<uint16_t> named_key(const std::string& name) {
  auto it = named_keys().find(name);
  if (it != named_keys().end()) return it->second;
  if (name.size() >= 2 && name[0] == 'F') {
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') return std::nullopt;
      n = n * 10 + (name[i] - '0');
    }
    if (n >= 1 && n <= 16) return static_cast<uint16_t>(0x70 + n - 1);
  }
  return std::nullopt;
}

// One UTF-8 character at i (advancing i); U+FFFD for a broken sequence.
char32_t next_char(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 3 ? c & 0x07 : extra == 2 ? c & 0x0F : extra == 1 ? c & 0x1F : c;
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// A character as a stroke: with a modifier, letters and digits go as their keys (Ctrl+V).
KeyStroke char_stroke(char32_t ch, const KeyStroke& mods) {
  KeyStroke k = mods;
  bool modified = mods.ctrl || mods.alt || mods.shift;
  if (modified && ch >= 'a' && ch <= 'z') k.vk = static_cast<uint16_t>(ch - 'a' + 'A');
  else if (modified && ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) k.vk = static_cast<uint16_t>(ch);
  else k.ch = ch;
  return k;
}

struct Parser {
  std::string_view s;
  size_t i = 0;
  std::vector<KeyStroke> out;

  // One key or group with the modifiers collected so far; false when malformed.
  bool key(KeyStroke mods) {
    while (i < s.size() && (s[i] == '+' || s[i] == '^' || s[i] == '%')) {
      (s[i] == '+' ? mods.shift : s[i] == '^' ? mods.ctrl : mods.alt) = true;
      ++i;
    }
    if (i >= s.size()) return false;
    char c = s[i];
    if (c == '(') {
      ++i;
      while (i < s.size() && s[i] != ')')
        if (!key(mods)) return false;
      if (i >= s.size()) return false;
      ++i;
      return true;
    }
    if (c == '~') {
      ++i;
      KeyStroke k = mods;
      k.vk = 0x0D;
      out.push_back(k);
      return true;
    }
    if (c == '{') return braced(mods);
    if (c == ')' || c == '}') return false;
    out.push_back(char_stroke(next_char(s, i), mods));
    return true;
  }

  // "{NAME}", "{NAME n}" or "{c}" for a special character c.
  bool braced(const KeyStroke& mods) {
    size_t close = s.find('}', i + 2);  // "{}}" is the brace itself
    if (close == std::string_view::npos) return false;
    std::string body(s.substr(i + 1, close - i - 1));
    i = close + 1;
    int repeat = 1;
    size_t space = body.rfind(' ');
    if (space != std::string::npos && space > 0) {
      std::string count = body.substr(space + 1);
      if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string::npos) return false;
      repeat = std::stoi(count);
      body = body.substr(0, space);
    }
    KeyStroke k;
    if (auto vk = named_key(body)) {
      k = mods;
      k.vk = *vk;
    } else {
      size_t j = 0;
      if (body.empty()) return false;
      char32_t ch = next_char(body, j);
      if (j != body.size()) return false;
      k = char_stroke(ch, mods);
    }
    for (int r = 0; r < repeat; ++r) out.push_back(k);
    return true;
  }
};

}  // namespace

std::optional<std::vector<KeyStroke>> parse_send_keys(std::string_view keys) {
  Parser p;
  p.s = keys;
  while (p.i < keys.size())
    if (!p.key(KeyStroke{})) return std::nullopt;
  return p.out;
}

}  // namespace wrenly::platform
