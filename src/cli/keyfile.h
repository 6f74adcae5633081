// Reading the key for a job from a file (-keyfile): the key printout, or
// one line of key text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "parvelin/bytes.h"
#include "parvelin/result.h"

namespace parvelin::cli {

// Which key a job needs: -enc the recipient's public key, -dec the private.
enum class KeyRole { kPublic, kPrivate };

// At most this much of a key file is looked at; a longer file holds no key.
inline constexpr std::size_t kKeyFileMax = 64 * 1024;

// Finds the key text in a key file's contents, into `key`. The contents are
// UTF-8, optionally after a byte-order mark, or UTF-16LE after its
// byte-order mark (FF FE), with lines ended by LF or CRLF (the last line
// may lack its end), and hold either
// - the nine lines of the key printout: lines 2, 4, 7 and 9 of 36 equals
//   signs, line 5 empty; the key is line 8 (kPublic) or line 3 (kPrivate),
//   and lines 1 and 6 may hold anything, as a console may have garbled
//   them; or
// - a single line: the key.
// Blanks (spaces and tabs) at the ends of every line are ignored. The key
// must be text, valid UTF-8 without control characters, and not empty;
// whether it is a valid key is left to the key codec, so that a wrong one
// gets the message it would get from -key.
//
// Returns false when the contents hold no key. No copy of the key is left
// behind but `key`.
bool FindKeyText(ByteView contents, KeyRole role, SecretBuffer<char>& key);

// Reads the first kKeyFileMax bytes (and one more, to see whether there
// are more) of the file at `path` through the file layer, and finds the
// key text in them (FindKeyText), into `key`. The buffer that held the file
// is wiped. Errors: "open PATH: …" and "read PATH: …" from the file layer;
// "keyfile PATH: no key found" when the file is longer than kKeyFileMax or
// holds no key. PATH is quoted if it holds a character that does not print
// or a byte that is not UTF-8 (QuotePath).
Result<void> ReadKeyFile(std::string_view path, KeyRole role, SecretBuffer<char>& key);

}  // namespace parvelin::cli
