// Paths in messages: quoted with escapes exactly when they hold a character
// that does not print or a byte that is not UTF-8; the character classes
// and the quoting beneath.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/printable.h"
#include "base/text.h"

namespace parvelin {
namespace {

TEST(QuotePath, QuotesExactlyThePathsThatDoNotPrintAsTheyAre) {
  const struct {
    const char* name;
    std::string path;
    std::string shown;
    bool control;  // HasControlByte
  } cases[] = {
      // Unchanged, byte for byte.
      {"plain", "dir/a.txt", "dir/a.txt", false},
      {"empty", "", "", false},
      {"quote and backslash alone", "a\"b\\c", "a\"b\\c", false},
      {"Japanese", "秘密 'x'.txt", "秘密 'x'.txt", false},
      {"U+00A1 and U+00FF", "a\u00a1\u00ff", "a\u00a1\u00ff", false},
      {"an emoji and a Unicode 15.1 ideograph", "\U0001f600\U0002ebf0", "\U0001f600\U0002ebf0", false},
      // Quoted: controls.
      {"line feed", "a\nb", "\"a\\nb\"", true},
      {"tab", "a\tb", "\"a\\tb\"", true},
      {"carriage return", "a\rb", "\"a\\rb\"", true},
      {"NUL", std::string("a\0b", 3), "\"a\\x00b\"", true},
      {"escape sequence", "\x1b]0;owned\x07", "\"\\x1b]0;owned\\a\"", true},
      {"DEL", "a\x7f", "\"a\\x7f\"", true},
      {"C1 CSI in UTF-8", "\u009b31m", "\"\\u009b31m\"", true},
      {"stray byte 0x9b",
       "a\x9b"
       "31m",
       "\"a\\x9b31m\"", true},
      {"quote and backslash beside a control", "\"\\\n", "\"\\\"\\\\\\n\"", true},
      {"fake line", "x\nDecryption OK", "\"x\\nDecryption OK\"", true},
      // Quoted: what hides or reorders a name.
      {"right-to-left override", "invoice\u202etxt.exe", "\"invoice\\u202etxt.exe\"", false},
      {"zero-width space and joiner", "a\u200bb\u200d", "\"a\\u200bb\\u200d\"", false},
      {"isolates and byte-order mark", "\u2066a\u2069\ufeff", "\"\\u2066a\\u2069\\ufeff\"", false},
      {"soft hyphen", "a\u00adb", "\"a\\u00adb\"", false},
      {"language tag", "\U000e0001\U000e0041", "\"\\U000e0001\\U000e0041\"", false},
      {"no-break and ideographic space", "a\u00a0b\u3000", "\"a\\u00a0b\\u3000\"", false},
      {"private use, non-character, unassigned", "\ue000\ufdd0\u0378", "\"\\ue000\\ufdd0\\u0378\"", false},
      // Quoted: bytes that are not UTF-8; the rest prints as it is.
      {"invalid UTF-8", "\xff\xfe.txt", "\"\\xff\\xfe.txt\"", false},
      {"a sequence cut short", "é\xe3\x81", "\"é\\xe3\\x81\"", true},
      {"all three", "a\u202eb\u200bc\xff", "\"a\\u202eb\\u200bc\\xff\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuotePath(c.path), c.shown);
    EXPECT_EQ(HasControlByte(c.path), c.control);
  }
}

TEST(Quote, EscapesWhatDoesNotPrint) {
  const struct {
    std::string s;
    std::string want;
  } cases[] = {
      {"", "\"\""},
      {"a b~", "\"a b~\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\0\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"\u0080\u009f\u00a0\u00ad", "\"\\u0080\\u009f\\u00a0\\u00ad\""},
      {"é秘\U0001f600", "\"é秘\U0001f600\""},
      {"\u202e\U000e007f\U0010ffff", "\"\\u202e\\U000e007f\\U0010ffff\""},
      {"\x80\xc0\x80\xed\xa0\x80", "\"\\x80\\xc0\\x80\\xed\\xa0\\x80\""},  // stray, overlong, surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.s));
    EXPECT_EQ(Quote(c.s), c.want);
  }
}

// What shows nothing, or a blank, though it is no control: every space
// but U+0020, the default ignorable code points and U+2800, quoted wherever
// they stand. What shows is left as it is: letters, ideographs, an emoji
// without a selector, marks that are no selector.
TEST(IsPrint, LeavesOutWhatShowsNothingOrABlank) {
  const std::int32_t hidden[] = {
      0x00a0, 0x1680, 0x2000, 0x2007, 0x200a, 0x202f,  0x205f,  0x3000,  // spaces (Zs)
      0x3164, 0x115f, 0x1160, 0xffa0,                                    // the Hangul fillers
      0x2800,                                                            // braille pattern blank
      0xfe00, 0xfe0f, 0x180b, 0x180d, 0x180f, 0xe0100, 0xe01ef,          // variation selectors
      0x034f, 0x17b4, 0x17b5,                                            // a joiner, Khmer inherent vowels
      0x00ad, 0x200b, 0x200c, 0x200d, 0x2060, 0x2065,  0xe0001, 0xe0fff, 0xfff0, 0x1d173,
  };
  for (const std::int32_t c : hidden) {
    EXPECT_FALSE(IsPrint(c)) << std::hex << c;
  }
  const std::int32_t shown[] = {'a',     0xe9,    0x3042, 0x4e00, 0x1100, 0x1161, 0x3131, 0xffa1, 0x1f600,
                                0x1f44d, 0x1f3fb, 0x300,  0x34e,  0x350,  0x17b3, 0x17b6, 0x2801, 0x27ff};
  for (const std::int32_t c : shown) {
    EXPECT_TRUE(IsPrint(c)) << std::hex << c;
  }
  EXPECT_EQ(QuotePath("\u3164.txt"), "\"\\u3164.txt\"");
  EXPECT_EQ(QuotePath("\u2800"), "\"\\u2800\"");
  EXPECT_EQ(QuotePath("\u2764\ufe0f.txt"), "\"\u2764\\ufe0f.txt\"");
  EXPECT_EQ(QuotePath("\u2764.txt"), "\u2764.txt");
  EXPECT_EQ(QuotePath("\U0001f44d\U0001f3fb.txt"), "\U0001f44d\U0001f3fb.txt");
}

TEST(IsPrint, TakesLettersMarksNumbersPunctuationSymbolsAndTheSpace) {
  const struct {
    std::int32_t r;
    bool prints;
  } cases[] = {
      {-1, false},       {0x1f, false},     {0x20, true},     {0x7e, true},     {0x7f, false},    {0x85, false},
      {0xa0, false},     {0xad, false},     {0x300, true},    {0x378, false},   {0x600, false},   {0x61c, false},
      {0x6dd, false},    {0x890, false},    {0x8e2, false},   {0x180e, false},  {0x200a, false},  {0x200b, false},
      {0x200f, false},   {0x2010, true},    {0x2028, false},  {0x202a, false},  {0x202e, false},  {0x2064, false},
      {0x2065, false},   {0x2066, false},   {0x206f, false},  {0x3000, false},  {0x3042, true},   {0xd800, false},
      {0xdfff, false},   {0xe000, false},   {0xf8ff, false},  {0xfdd0, false},  {0xfeff, false},  {0xfff9, false},
      {0xfffd, true},    {0xfffe, false},   {0xffff, false},  {0x10000, true},  {0x110bd, false}, {0x13430, false},
      {0x1343f, false},  {0x1bca0, false},  {0x1d173, false}, {0x1f600, true},  {0x2ebf0, true},  {0x2ee5d, true},
      {0x2ee5e, false},  {0xe0001, false},  {0xe0020, false}, {0xe007f, false}, {0xe0100, false}, {0xf0000, false},
      {0x10ffff, false}, {0x110000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    EXPECT_EQ(IsPrint(c.r), c.prints);
  }
  // Over Latin-1, what "%#U" shows: 0x20 to 0x7E and 0xA1 to 0xFF but 0xAD.
  for (std::int32_t b = 0; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(IsPrint(b), (b >= 0x20 && b <= 0x7e) || (b >= 0xa1 && b != 0xad));
  }
}

// Every code point that python3's unicodedata knows, by its general
// category: L, M, N, P, S and U+0020 print, nothing else does, but for the
// default ignorable code points among them and U+2800, which unicodedata
// cannot tell and are listed here from Unicode 15.1's
// DerivedCoreProperties.txt (those that are Cf are out by their category
// already). What a newer
// Unicode than the table's assigns cannot be told from what the table has,
// so with such a python only the code points it does not print are checked.
TEST(IsPrint, AgreesWithPythonsUnicodeData) {
#if defined(_WIN32)
  GTEST_SKIP() << "python3 runs on the build machine";
#else
  const char* command =
      "python3 -c '"
      "import sys, unicodedata\n"
      "k = [unicodedata.category(chr(c)) for c in range(0x110000)]\n"
      "hidden = [(0x34f, 0x34f), (0x115f, 0x1160), (0x17b4, 0x17b5), (0x180b, 0x180f), (0x2800, 0x2800),\n"
      "          (0x3164, 0x3164), (0xfe00, 0xfe0f), (0xffa0, 0xffa0), (0xe0100, 0xe01ef)]\n"
      "for a, b in hidden:\n"
      "    k[a:b + 1] = [\"Zz\"] * (b + 1 - a)\n"
      "sys.stdout.write(unicodedata.unidata_version + \"\\n\" + \"\".join(\n"
      "    \"?\" if x == \"Cn\" else \"P\" if x[0] in \"LMNPS\" or c == 32 else \"N\" for c, x in enumerate(k)))\n"
      "' 2>/dev/null";
  FILE* pipe = ::popen(command, "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) {
    out.append(buf, n);
  }
  ::pclose(pipe);
  const std::size_t eol = out.find('\n');
  if (eol == std::string::npos || out.size() != eol + 1 + 0x110000) {
    GTEST_SKIP() << "no python3 with unicodedata";
  }
  // Versions as numbers: major, minor.
  const auto number = [](const std::string& v) {
    int major = 0;
    int minor = 0;
    EXPECT_EQ(std::sscanf(v.c_str(), "%d.%d", &major, &minor), 2) << v;
    return major * 1000 + minor;
  };
  const std::string version = out.substr(0, eol);
  const bool newer = number(version) > number(printable::kUnicodeVersion);
  std::vector<std::int32_t> wrong;
  for (std::int32_t c = 0; c < 0x110000; ++c) {
    const char k = out[eol + 1 + static_cast<std::size_t>(c)];
    if ((k == 'N' && IsPrint(c)) || (k == 'P' && !newer && !IsPrint(c))) {
      wrong.push_back(c);
    }
  }
  EXPECT_TRUE(wrong.empty()) << "python's Unicode " << version << " disagrees on " << wrong.size()
                             << " code points, the first U+" << std::hex << (wrong.empty() ? 0 : wrong.front());
  // The format characters (Cf) assigned after Unicode 14.0, the version of
  // Debian 12's python, which calls them unassigned: the Egyptian
  // hieroglyph format controls U+13439 to U+1343F of Unicode 15.0 (15.1
  // added none).
  for (std::int32_t c = 0x13439; c <= 0x1343f; ++c) {
    EXPECT_FALSE(IsPrint(c)) << std::hex << c;
  }
#endif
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
