// Paths in messages: quoted with escapes exactly when they hold a control byte.
#include <gtest/gtest.h>

#include "base/text.h"

namespace parvelin {
namespace {

TEST(QuotePath, QuotesExactlyThePathsThatHoldAControlByte) {
  const struct {
    const char* name;
    std::string path;
    std::string shown;
  } cases[] = {
      // Unchanged, byte for byte.
      {"plain", "dir/a.txt", "dir/a.txt"},
      {"empty", "", ""},
      {"quote and backslash alone", "a\"b\\c", "a\"b\\c"},
      {"Japanese", "秘密.txt", "秘密.txt"},
      {"U+00A0 and U+00FF", "a\u00a0\u00ff", "a\u00a0\u00ff"},
      {"invalid UTF-8 outside 0x80-0x9f", "\xff\xfe.txt", "\xff\xfe.txt"},
      {"a sequence cut short", "a\xe3\xa0", "a\xe3\xa0"},
      // Quoted.
      {"line feed", "a\nb", "\"a\\nb\""},
      {"tab", "a\tb", "\"a\\tb\""},
      {"carriage return", "a\rb", "\"a\\x0db\""},
      {"NUL", std::string("a\0b", 3), "\"a\\x00b\""},
      {"escape sequence", "\x1b]0;owned\x07", "\"\\x1b]0;owned\\x07\""},
      {"DEL", "a\x7f", "\"a\\x7f\""},
      {"0x1f", "\x1f", "\"\\x1f\""},
      {"C1 NEL in UTF-8", "a\u0085b", "\"a\\u0085b\""},
      {"C1 CSI in UTF-8", "\u009b31m", "\"\\u009b31m\""},
      {"U+0080 and U+009F", "\u0080\u009f", "\"\\u0080\\u009f\""},
      {"stray byte 0x9b",
       "a\x9b"
       "31m",
       "\"a\\x9b31m\""},
      {"stray byte 0x80", "\x80", "\"\\x80\""},
      {"0x81 after a sequence cut short", "a\xe3\x81", "\"a\xe3\\x81\""},
      {"quote and backslash beside a control", "\"\\\n", "\"\\\"\\\\\\n\""},
      {"other bytes stay in a quoted path", "é\xff\x01", "\"é\xff\\x01\""},
      {"fake line", "x\nDecryption OK", "\"x\\nDecryption OK\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuotePath(c.path), c.shown);
    EXPECT_EQ(HasControlByte(c.path), c.shown != c.path);
  }
}

TEST(DecodeRune, RejectsWhatIsNotUtf8) {
  const struct {
    std::string text;
    std::int32_t code;
    std::size_t len;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc2\x80", 0x80, 2},
      {"\xe3\x81\x82", 0x3042, 3},
      {"\xf0\x9f\x98\x80", 0x1f600, 4},
      {"\xc0\x80", -1, 1},          // overlong NUL
      {"\xe0\x80\x80", -1, 1},      // overlong
      {"\xed\xa0\x80", -1, 1},      // a surrogate
      {"\xf4\x90\x80\x80", -1, 1},  // above U+10FFFF
      {"\x80", -1, 1},
      {"\xe3\x81", -1, 1},  // cut short
      {"\xe3"
       "a",
       -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const Rune r = DecodeRune(c.text, 0);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.len, c.len);
  }
}

}  // namespace
}  // namespace parvelin
