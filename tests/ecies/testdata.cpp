// A small JSON reader for the known-answer files, and hexadecimal helpers.
#include "testdata.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace parvelin::testing {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<JsonValue> Document() {
    JsonValue v;
    if (!Value(v, 0)) {
      return std::nullopt;
    }
    Space();
    if (i_ != s_.size()) {
      return std::nullopt;
    }
    return v;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) {
      ++i_;
    }
  }

  bool Eat(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) {
      return false;
    }
    i_ += w.size();
    return true;
  }

  bool Value(JsonValue& v, int depth) {
    if (depth > kMaxDepth) {
      return false;
    }
    Space();
    if (i_ >= s_.size()) {
      return false;
    }
    switch (s_[i_]) {
      case '{':
        return Object(v, depth);
      case '[':
        return Array(v, depth);
      case '"':
        v.kind = JsonValue::Kind::kString;
        return String(v.text);
      case 't':
        v.kind = JsonValue::Kind::kBool;
        v.boolean = true;
        return Word("true");
      case 'f':
        v.kind = JsonValue::Kind::kBool;
        return Word("false");
      case 'n':
        return Word("null");
      default:
        return Number(v);
    }
  }

  bool Object(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::kObject;
    ++i_;
    if (Eat('}')) {
      return true;
    }
    do {
      Space();
      std::string key;
      if (!String(key) || !Eat(':')) {
        return false;
      }
      v.keys.push_back(std::move(key));
      v.items.emplace_back();
      if (!Value(v.items.back(), depth + 1)) {
        return false;
      }
    } while (Eat(','));
    return Eat('}');
  }

  bool Array(JsonValue& v, int depth) {
    v.kind = JsonValue::Kind::kArray;
    ++i_;
    if (Eat(']')) {
      return true;
    }
    do {
      v.items.emplace_back();
      if (!Value(v.items.back(), depth + 1)) {
        return false;
      }
    } while (Eat(','));
    return Eat(']');
  }

  bool String(std::string& out) {
    if (i_ >= s_.size() || s_[i_] != '"') {
      return false;
    }
    for (++i_; i_ < s_.size(); ++i_) {
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (++i_ >= s_.size()) {
        return false;
      }
      switch (s_[i_]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          if (i_ + 4 >= s_.size()) {
            return false;
          }
          const unsigned cp = static_cast<unsigned>(std::stoul(std::string(s_.substr(i_ + 1, 4)), nullptr, 16));
          i_ += 4;
          // The files hold no characters beyond the Basic Multilingual Plane.
          if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
          } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
          } else {
            out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool Number(JsonValue& v) {
    v.kind = JsonValue::Kind::kNumber;
    const std::size_t start = i_;
    while (i_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[i_]) != std::string_view::npos) {
      ++i_;
    }
    v.text = std::string(s_.substr(start, i_ - start));
    return !v.text.empty();
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

int Nibble(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

const JsonValue& JsonValue::operator[](std::string_view key) const {
  static const JsonValue null;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) {
      return items[i];
    }
  }
  return null;
}

bool JsonValue::Has(std::string_view key) const {
  for (const auto& k : keys) {
    if (k == key) {
      return true;
    }
  }
  return false;
}

long long JsonValue::Integer() const { return std::stoll(text); }

std::optional<JsonValue> ParseJson(std::string_view text) { return Parser(text).Document(); }

JsonValue LoadTestData(std::string_view name) {
  const std::string path = std::string(PARVELIN_ECIES_TEST_DATA) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto v = ParseJson(text.str());
  if (!v) {
    ADD_FAILURE() << "not valid JSON: " << path;
    return {};
  }
  return *std::move(v);
}

std::vector<std::uint8_t> Unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  EXPECT_EQ(hex.size() % 2, 0u) << hex;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = Nibble(hex[i]);
    const int lo = Nibble(hex[i + 1]);
    EXPECT_TRUE(hi >= 0 && lo >= 0) << hex;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace parvelin::testing
