// What the page shows beside an error: the tool's message stays as it is,
// and under it the error in plain words and the next step to take. One
// table, error → line → next step, in English and in Japanese; the man
// page's troubleshooting uses its English sentences.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace parvelin::web {

enum class Language { kEnglish, kJapanese };

struct Hint {
  // The error in plain words; empty where the message is already in the
  // page's language and plain (the fixed Japanese errors on a Japanese
  // page).
  std::string_view line;
  // What to do next.
  std::string_view next;
};

// A row of the table. `error` is a message, or a pattern in which each
// "%s" stands for any text, none included (a path, a name, a character, a
// number): "keyfile %s: no key found".
struct HintRow {
  std::string_view error;
  Hint english;
  Hint japanese;
};

// The table, in the order it is searched.
std::span<const HintRow> HintTable();

// Whether `message` is `error`, or fits it where `error` is a pattern.
bool HintMatches(std::string_view error, std::string_view message);

// The hint for `message`, from the first row it matches; none for a message
// the table does not know.
std::optional<Hint> HintFor(std::string_view message, Language language);

}  // namespace parvelin::web
