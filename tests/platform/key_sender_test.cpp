// The SendKeys notation read into strokes.
#include "platform/key_sender.h"

#include <gtest/gtest.h>

namespace wrenly::platform {
namespace {

// Builds the stroke expected for a key code, with the character left 0. The flags mirror the
// modifiers the cases use: + is shift, ^ is ctrl and % is alt.
KeyStroke vk(uint16_t code, bool shift = false, bool ctrl = false, bool alt = false) {
  return KeyStroke{code, 0, shift, ctrl, alt};
}
// Builds a stroke that types one character: code 0 and no modifiers. Braced specials, quotes,
// shell punctuation and non-ASCII letters all come out this way, not as keys.
KeyStroke text(char32_t ch) { return KeyStroke{0, ch, false, false, false}; }

TEST(SendKeys, ReadsKeysModifiersGroupsAndEscapes) {
  const std::pair<const char*, std::vector<KeyStroke>> cases[] = {
      {"", {}},
      {"{ENTER}", {vk(0x0D)}},
      {"~", {vk(0x0D)}},
      {"%n", {vk('N', false, false, true)}},
      {"^v{ENTER}", {vk('V', false, true), vk(0x0D)}},
      {"+{TAB 2}", {vk(0x09, true), vk(0x09, true)}},
      {"^(ac)", {vk('A', false, true), vk('C', false, true)}},
      {"{F4}{F12}", {vk(0x73), vk(0x7B)}},
      {"a'b", {text('a'), text('\''), text('b')}},
      {"{+}{%}{(}{}}{{}", {text('+'), text('%'), text('('), text('}'), text('{')}},
      {"é", {text(U'é')}},
      {"\"; rm -rf / #", {text('"'), text(';'), text(' '), text('r'), text('m'), text(' '), text('-'), text('r'),
                          text('f'), text(' '), text('/'), text(' '), text('#')}},
  };
  // Each case must parse and match exactly. For example, "+{TAB 2}" repeats the shifted tab twice,
  // and "^(ac)" applies ctrl to both letters in the group.
  for (const auto& [keys, strokes] : cases) {
    auto parsed = parse_send_keys(keys);
    ASSERT_TRUE(parsed) << keys;
    EXPECT_EQ(*parsed, strokes) << keys;
  }
}

TEST(SendKeys, RefusesMalformedText) {
  for (const char* keys : {"{ENTER", "{NOPE}", "^", "(ab", "ab)", "{TAB x}", "{}", "+(a"})
    EXPECT_FALSE(parse_send_keys(keys)) << keys;
}

TEST(SendKeys, SendsNothingOffWindows) {
#ifndef _WIN32
  // Off Windows even well-formed notation sends nothing and reports failure.
  EXPECT_FALSE(send_keys({"{ENTER}", "", 0, 1, false, false}));
#endif
}

}  // namespace
}  // namespace wrenly::platform
