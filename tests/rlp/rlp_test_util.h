// Helpers and record types shared by the RLP codec's tests, and by the tests
// of the records built on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "parvelin/bytes.h"
#include "parvelin/rlp.h"
#include "support/data.h"

namespace parvelin::rlp::testing {

using parvelin::testing::Pattern;
using parvelin::testing::Unhex;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// The error's text, or "<no error>", so a test never reads a missing error.
template <class T>
std::string ErrText(const Result<T>& r) {
  return r ? "<no error>" : r.error().text();
}
// Whether r failed with exactly the error value `want`.
template <class T>
bool FailsWith(const Result<T>& r, const Error& want) {
  return !r && r.error() == want;
}

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes Fill(std::size_t n, std::uint8_t b = 0x80) { return Bytes(n, b); }

}  // namespace parvelin::rlp::testing

namespace parvelin::rlp::testing {

// Records that exercise the bindings beyond the payload record.
struct Inner {
  std::uint64_t A = 0;
  std::string B;

  static RecordDesc RLPDescription() { return {"main.Inner", {Field<&Inner::A>("A"), Field<&Inner::B>("B")}}; }
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Every binding and every annotation at once. Only the fields that take
// part are compared.
struct Outer {
  std::uint8_t U8 = 0;
  std::uint16_t U16 = 0;
  std::uint32_t U32 = 0;
  Bytes Raw;
  std::vector<Inner> Items;
  std::unique_ptr<Inner> Opt;  // "nil"
  std::vector<std::vector<std::string>> Nested;
  std::string Dropped;              // "-"
  std::vector<std::uint64_t> Rest;  // "tail"
  std::string unexported;

  static RecordDesc RLPDescription() {
    return {"main.Outer",
            {
                Field<&Outer::U8>("U8"),
                Field<&Outer::U16>("U16"),
                Field<&Outer::U32>("U32"),
                Field<&Outer::Raw>("Raw"),
                Field<&Outer::Items>("Items"),
                Field<&Outer::Opt>("Opt", " nil "),
                Field<&Outer::Nested>("Nested"),
                Field<&Outer::Dropped>("Dropped", "-"),
                Field<&Outer::Rest>("Rest", "tail"),
                Field<&Outer::unexported>("unexported", "no such tag", Access::kUnexported),
            }};
  }

  friend bool operator==(const Outer& a, const Outer& b) {
    const bool opt = (a.Opt == nullptr) == (b.Opt == nullptr) && (a.Opt == nullptr || *a.Opt == *b.Opt);
    return a.U8 == b.U8 && a.U16 == b.U16 && a.U32 == b.U32 && a.Raw == b.Raw && a.Items == b.Items && opt &&
           a.Nested == b.Nested && a.Rest == b.Rest;
  }
};

// A record that contains itself.
struct Node {
  std::uint8_t V = 0;
  std::vector<Node> Kids;

  static RecordDesc RLPDescription() { return {"main.Node", {Field<&Node::V>("V"), Field<&Node::Kids>("Kids")}}; }
  friend bool operator==(const Node&, const Node&) = default;
};

// A record of two byte strings, a name and its contents: the shape of most
// records the codec meets.
struct Named {
  std::string Name;
  Bytes Data;

  static RecordDesc RLPDescription() {
    return {"main.Named", {Field<&Named::Name>("Name"), Field<&Named::Data>("Data")}};
  }
  friend bool operator==(const Named&, const Named&) = default;
};

// Random inputs: lengths around the header boundaries, bytes, and edits of
// valid encodings.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t Below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Below(256)); }
  Bytes Some(std::size_t n) {
    Bytes b(n);
    for (auto& x : b) {
      x = Byte();
    }
    return b;
  }

  // Mostly short, often right at a header boundary, now and then large.
  std::size_t Length() {
    static constexpr std::size_t kEdges[] = {0, 1, 1, 1, 2, 54, 55, 56, 57, 255, 256, 257, 65535, 65536};
    switch (Below(4)) {
      case 0:
        return kEdges[Below(std::size(kEdges))];
      case 1:
        return Below(1200);
      default:
        return Below(70);
    }
  }

  // One byte strings split evenly across the 0x80 line.
  Bytes Data() {
    Bytes b = Some(Length());
    if (b.size() == 1 && Below(2) == 0) {
      b[0] &= 0x7F;
    }
    return b;
  }

  Node Tree(int depth) {
    Node n{Byte(), {}};
    if (depth > 0) {
      for (std::uint64_t i = Below(5); i > 0; --i) {
        n.Kids.push_back(Tree(depth - 1));
      }
    }
    return n;
  }

  // One random edit of a valid encoding.
  Bytes Mutate(Bytes b) {
    const std::size_t at = b.empty() ? 0 : Below(b.size());
    switch (Below(7)) {
      case 0:
        if (!b.empty()) {
          b[at] ^= static_cast<std::uint8_t>(1u << Below(8));
        }
        break;
      case 1:
        if (!b.empty()) {
          b[at] = Byte();
        }
        break;
      case 2:
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), Byte());
        break;
      case 3:
        if (!b.empty()) {
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
      case 4:
        b.resize(b.empty() ? 0 : Below(b.size()));
        break;
      case 5: {
        const Bytes more = Some(1 + Below(3));
        b.insert(b.end(), more.begin(), more.end());
        break;
      }
      default:  // a header byte: one of the first few
        if (!b.empty()) {
          b[Below(std::min<std::size_t>(b.size(), 4))] = static_cast<std::uint8_t>(0x78 + Below(0x88));
        }
        break;
    }
    return b;
  }

 private:
  std::mt19937_64 rng_;
};

// Runs body(thread) on `threads` threads that all wait until every one has
// started, so that their first uses of the codec collide, and joins them. A
// spin rather than std::latch: the MinGW-w64 runtime's atomic wait, which
// std::latch uses, can miss its wake-up.
template <class F>
void RunAtOnce(int threads, F body) {
  std::atomic<int> arrived{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      ++arrived;
      while (arrived.load() < threads) {
        std::this_thread::yield();
      }
      body(t);
    });
  }
  for (auto& th : running) {
    th.join();
  }
}

}  // namespace parvelin::rlp::testing
