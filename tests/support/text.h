// Texts that many tests make alike: the key printout, text as Windows
// PowerShell 5 writes it, and output split into lines. Written out here,
// independently of the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace parvelin::testing {

// The nine-line key printout of the private key text `prv` and the public
// key text `pub`, each line ended by `eol`.
inline std::string Printout(const std::string& prv, const std::string& pub, const std::string& eol = "\n") {
  const std::string eq(36, '=');
  return "下記秘密鍵をご自身で厳重保管ください。" + eol + eq + eol + prv + eol + eq + eol + eol +
         "下記公開鍵をメールなどで相手先に送ってください。" + eol + eq + eol + pub + eol + eq + eol;
}

// The valid UTF-8 text `utf8` as UTF-16LE with its byte-order mark, as
// Windows PowerShell 5 writes a redirected output.
inline std::string Utf16Le(const std::string& utf8) {
  std::string out = "\xff\xfe";
  const auto unit = [&out](std::uint32_t u) {
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t code = b;
    std::size_t n = 1;
    if (b >= 0xf0) {
      code = b & 0x07, n = 4;
    } else if (b >= 0xe0) {
      code = b & 0x0f, n = 3;
    } else if (b >= 0xc0) {
      code = b & 0x1f, n = 2;
    }
    for (std::size_t k = 1; k < n; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    }
    i += n;
    if (code >= 0x10000) {
      unit(0xd800 + ((code - 0x10000) >> 10));
      unit(0xdc00 + ((code - 0x10000) & 0x3ff));
    } else {
      unit(code);
    }
  }
  return out;
}

// The lines of `text`, without their line feeds; text after the last line
// feed fails the test that asked.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "text after the last line feed";
  return lines;
}

}  // namespace parvelin::testing
