// Text for messages: paths shown so that none of their bytes can act on a
// terminal or hide, texts quoted with escapes, and the UTF-8 decoding and the
// character classes these rest on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace parvelin {

// The UTF-8 sequence at text[i] (i < text.size()): its code point and its
// length, or -1 and 1 for a byte that does not start a valid sequence
// (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, or a sequence cut short).
struct Rune {
  std::int32_t code;
  std::size_t len;
};
Rune DecodeRune(std::string_view text, std::size_t i);

// Whether `text` holds a control byte: a C0 control (0x00 to 0x1f), DEL
// (0x7f), a C1 control (U+0080 to U+009F, in UTF-8), or a byte 0x80 to
// 0x9f that is not part of valid UTF-8, which a terminal reading another
// character set may take as a C1 control.
bool HasControlByte(std::string_view text);

// `path` as a message shows it: unchanged, byte for byte, when it is valid
// UTF-8 whose every character prints (IsPrint); otherwise Quote(path).
// Either way the result holds no control byte and no format character, so
// a message stays one line, cannot move the cursor, retitle the terminal or
// fake another line, and shows every character of the name, in its order:
// no right-to-left override turns it round, no zero-width space hides in it.
std::string QuotePath(std::string_view path);

// Whether the code point `r` is white space: the ASCII set (tab, line
// feed, vertical tab, form feed, carriage return, space), U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool IsSpace(std::int32_t r);

// Whether the code point `r` prints as itself in a quoted text: by the
// general categories of Unicode 15.1, letters, marks, numbers, punctuation
// and symbols (L, M, N, P, S), and the ASCII space. Not controls, format
// characters (Cf: U+00AD, U+200B to U+200F, U+202A to U+202E, U+2066 to
// U+2069, U+FEFF, U+E0001, U+E0020 to U+E007F, …), other spaces (Zs but
// U+0020), line and paragraph separators, private-use code points,
// surrogates, non-characters, code points that 15.1 leaves unassigned, nor
// anything outside U+0000 to U+10FFFF; nor, though letters or marks, the
// default ignorable code points, which show nothing (the Hangul fillers
// U+115F, U+1160, U+3164 and U+FFA0, the variation selectors U+180B to
// U+180D, U+180F, U+FE00 to U+FE0F and U+E0100 to U+E01EF, U+034F, U+17B4,
// U+17B5), nor U+2800 BRAILLE PATTERN BLANK, which shows as a blank. The
// table is base/printable.h, made by tools/unicode-printable.mjs from the
// Unicode data.
bool IsPrint(std::int32_t r);

// `s` in double quotes, with backslash escapes: \" \\ \a \b \f \n \r \t \v,
// \xHH for other control bytes and for bytes that are not UTF-8, \uHHHH and
// \UHHHHHHHH for code points that do not print (IsPrint); lower-case
// hexadecimal.
std::string Quote(std::string_view s);

// `s` without leading and trailing white space (IsSpace).
std::string_view TrimSpace(std::string_view s);

}  // namespace parvelin
