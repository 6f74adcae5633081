// The table of hints: every message a job of the page can end with, in
// plain words, with the next step.
#include "web/hints.h"

#include <array>

namespace parvelin::web {
namespace {

// Rows that share their words.
constexpr Hint kBadPrivateKeyEn{
    "These 64 digits are not a valid private key.",
    "Paste the private key from your own key printout (line 3), copied whole.",
};
// Three rows share this pair: the codec's messages for a key of N or more, for zero or negative,
// and the short form without a reason. The advice is the same in each case, so a change of wording
// here reaches all three, and the English and the Japanese have to be changed together.
constexpr Hint kBadPrivateKeyJa{
    "この64桁は有効な秘密鍵ではありません。",
    "ご自身の鍵の出力の3行目にある秘密鍵を、丸ごとコピーして貼り付けてください。",
};
// The words "intact" and "encrypted for your key" rest on the order of checks in
// DecryptSession::Finish: it verifies the tag before it returns an error from the record. If a
// record error could come out before the tag was verified, this sentence would promise too much,
// since a damaged file could reach it too.
constexpr Hint kNoRecordEn{
    "The file is intact and was encrypted for your key, but it holds no file sent with parvelin.",
    "It was made by another program. Ask the sender to encrypt the file again with parvelin.",
};
constexpr Hint kNoRecordJa{
    "ファイルは完全で、あなたの鍵あてに暗号化されていますが、中身は parvelin で送られたファイルではありません。",
    "別のプログラムで作られたものです。送信者に parvelin でもう一度暗号化してもらってください。",
};
// Only the next step is shared here, not a whole Hint, because the two rows that use it, for a
// name that is not allowed and for no name at all, explain the error differently. The row for a
// name that is too long asks for a shorter one instead.
constexpr std::string_view kRenameEn = "Ask the sender to give the file an ordinary name and encrypt it again.";
constexpr std::string_view kRenameJa = "送信者にファイルを普通の名前に変えて、もう一度暗号化してもらってください。";

// The rows are compared byte for byte with the messages, so `error` has to follow the wording of
// the code that makes the message: "open %s: The filename or extension is too long." fits only
// while kNameTooLong has exactly that text. A message reworded in one place alone simply gets no
// hint. Each element is spelled HintRow{...} because the array's type and length are deduced from
// them. The first four rows leave the Japanese `line` empty, as their messages are Japanese
// already.
constexpr std::array kTable = {
    // The tool's fixed errors for a job without its file or key.
    HintRow{
        "暗号ファイルがありません。",
        {"There is no file to encrypt.", "Choose the file to encrypt, then press Encrypt again."},
        {"", "暗号化するファイルを選んでから、もう一度「暗号化」を押してください。"},
    },
    HintRow{
        "復号ファイルがありません。",
        {"There is no file to decrypt.",
         "Choose the encrypted file you received (its name ends in haha), then press Decrypt again."},
        {"", "受け取った暗号ファイル（名前が haha で終わるもの）を選んでから、もう一度「復号」を押してください。"},
    },
    HintRow{
        "送信相手の公開鍵がありません。",
        {"There is no public key of the recipient.",
         "Paste the public key the recipient sent you (130 digits beginning with 04), or load their key file."},
        {"", "相手から届いた公開鍵（04 で始まる130桁）を貼り付けるか、相手の鍵ファイルを読み込んでください。"},
    },
    HintRow{
        "秘密鍵がありません。",
        {"There is no private key.",
         "Paste your private key (64 digits, line 3 of your key printout), or load the key pair you saved."},
        {"", "あなたの秘密鍵（鍵の出力の3行目、64桁）を貼り付けるか、保存した鍵ペアのファイルを読み込んでください。"},
    },

    // The public key's text.
    HintRow{
        "hex: invalid byte: %s",
        {"The public key holds a character that is not a hexadecimal digit (0-9, a-f); the message shows which.",
         "Copy the recipient's public key again: only the 130 digits beginning with 04, without quotes or other "
         "text around them."},
        {"公開鍵に16進数の数字（0～9、a～f）ではない文字が含まれています。どの文字かはメッセージに示されています。",
         "相手の公開鍵をもう一度コピーしてください。04 で始まる130桁の数字だけを、引用符や前後の文字を含めずに。"},
    },
    HintRow{
        "hex: odd length hex string",
        {"The public key has an odd number of digits: a digit is missing or one too many.",
         "Copy the recipient's public key again, whole: exactly 130 digits beginning with 04."},
        {"公開鍵の桁数が奇数です。数字が1つ欠けているか、1つ多くなっています。",
         "相手の公開鍵を、04 で始まる130桁ちょうどで、もう一度丸ごとコピーしてください。"},
    },
    HintRow{
        "invalid secp256k1 public key",
        {"This is not a public key: a public key is 130 hexadecimal digits beginning with 04.",
         "Paste the recipient's public key: line 8 of their key printout, or their public-key.txt, whole. A "
         "private key (64 digits) does not go here."},
        {"これは公開鍵ではありません。公開鍵は 04 で始まる16進数130桁です。",
         "相手の公開鍵（相手の鍵の出力の8行目、または "
         "public-key.txt）を丸ごと貼り付けてください。秘密鍵（64桁）はここに"
         "入れません。"},
    },

    // The private key's text.
    HintRow{
        "invalid hex string",
        {"The private key holds a character that is not a hexadecimal digit (0-9, a-f), or an odd number of "
         "digits.",
         "Paste your private key again: line 3 of your key printout, 64 digits and nothing else."},
        {"秘密鍵に16進数の数字（0～9、a～f）ではない文字が含まれているか、桁数が奇数です。",
         "秘密鍵をもう一度貼り付けてください。鍵の出力の3行目、64桁の数字だけです。"},
    },
    HintRow{
        "invalid length, need 256 bits",
        {"The private key is not 64 digits long.",
         "Paste your private key: line 3 of your key printout, all 64 digits. The public key (130 digits) does "
         "not go here."},
        {"秘密鍵の長さが64桁ではありません。",
         "あなたの秘密鍵（鍵の出力の3行目、64桁すべて）を貼り付けてください。公開鍵（130桁）はここに入れません。"},
    },
    HintRow{"invalid private key, >=N", kBadPrivateKeyEn, kBadPrivateKeyJa},
    HintRow{"invalid private key, zero or negative", kBadPrivateKeyEn, kBadPrivateKeyJa},
    HintRow{"invalid private key", kBadPrivateKeyEn, kBadPrivateKeyJa},

    // The encrypted file.
    HintRow{
        "ecies: invalid message",
        {"This file cannot be opened with this private key.",
         "It was encrypted for another key, or it was damaged or cut short on the way. Compare your key's "
         "fingerprint with the one the sender encrypted to; if they match, compare the file's size and SHA-256 "
         "with the sender's."},
        {"この秘密鍵では、このファイルを開けません。",
         "別の鍵あてに暗号化されたか、途中で壊れたか途切れたファイルです。あなたの鍵のフィンガープリントを、送信者が"
         "暗号化に使った鍵のものと比べてください。一致する場合は、ファイルのサイズと SHA-256 を送信者のものと比べて"
         "ください。"},
    },
    HintRow{
        "ecies: invalid public key",
        {"This is not a file encrypted with parvelin, or its first bytes are damaged.",
         "Check that you chose the encrypted file (the sender's NAME + haha), then compare its size and SHA-256 "
         "with the sender's."},
        {"parvelin で暗号化されたファイルではないか、先頭のバイトが壊れています。",
         "暗号ファイル（送信者のファイル名に haha が付いたもの）を選んだか確かめ、サイズと SHA-256 を送信者のものと"
         "比べてください。"},
    },

    // The record inside an authentic file.
    HintRow{"rlp: %s", kNoRecordEn, kNoRecordJa},
    HintRow{"EOF", kNoRecordEn, kNoRecordJa},
    HintRow{"unexpected EOF", kNoRecordEn, kNoRecordJa},

    // The name an authentic file carries, which the page will not save under.
    HintRow{
        "open %s: The filename, directory name, or volume label syntax is incorrect.",
        {"The file was decrypted, but the name it carries cannot be a file name on every system, so the page will "
         "not save it.",
         kRenameEn},
        {"ファイルは復号できましたが、付いている名前はどのシステムでも使えるファイル名ではないため、保存しません。",
         kRenameJa},
    },
    HintRow{
        "open %s: The system cannot find the path specified.",
        {"The file was decrypted, but it carries no file name, so the page will not save it.", kRenameEn},
        {"ファイルは復号できましたが、ファイル名が付いていないため、保存しません。", kRenameJa},
    },
    HintRow{
        "open %s: The filename or extension is too long.",
        {"The file was decrypted, but the name it carries is too long, so the page will not save it.",
         "Ask the sender to give the file a shorter name and encrypt it again."},
        {"ファイルは復号できましたが、付いている名前が長すぎるため、保存しません。",
         "送信者にファイル名を短くして、もう一度暗号化してもらってください。"},
    },

    // A key file.
    HintRow{
        "keyfile %s: no key found",
        {"This file holds no key: neither a key printout nor one line of key text.",
         "Load the right file: to encrypt, the recipient's public-key.txt or key printout; to decrypt, the key pair "
         "you saved (parvelin-key.txt). Or paste the key."},
        {"このファイルには鍵がありません。鍵の出力でも、鍵1行だけのテキストでもありません。",
         "正しいファイルを読み込んでください。暗号化には相手の public-key.txt または鍵の出力、復号には保存したあなたの"
         "鍵ペア（parvelin-key.txt）です。鍵を貼り付けることもできます。"},
    },
    HintRow{
        "keyfile %s: public key does not match private key",
        {"In this key printout, the public key (line 8) is not the one that belongs to the private key (line 3): "
         "the file was changed.",
         "Use the key pair file you saved when the key was made; do not give this public key to anyone."},
        {"この鍵の出力では、公開鍵（8行目）が秘密鍵（3行目）に対応するものではありません。ファイルが変更されています。",
         "鍵を作ったときに保存した鍵ペアのファイルを使ってください。この公開鍵は誰にも渡さないでください。"},
    },

    // A protected key file.
    HintRow{
        "keyfile %s: wrong passphrase",
        {"The passphrase is not the one this key file was protected with, or the file was changed after it was "
         "saved: the two cannot be told apart.",
         "Type the passphrase again, exactly as when you saved the key pair (the same letters, case and spaces). If "
         "you are sure of it, load another copy of your key pair."},
        {"パスフレーズが、この鍵ファイルを保護したときのものと違います。または、保存後にファイルが変更されています"
         "（この2つは区別できません）。",
         "鍵ペアを保存したときとまったく同じように（文字、大文字・小文字、空白まで）パスフレーズをもう一度入力して"
         "ください。確かに正しい場合は、鍵ペアの別のコピーを読み込んでください。"},
    },
    HintRow{
        "keyfile %s: damaged protected key file",
        {"This protected key file is damaged: a line is missing, changed or out of place.",
         "Load another copy of your protected key pair, or the key printout."},
        {"この保護された鍵ファイルは壊れています。行が欠けているか、変更されているか、順序が違います。",
         "保護された鍵ペアの別のコピーか、鍵の出力を読み込んでください。"},
    },
    HintRow{
        "keyfile %s: protected key file version %s is not supported",
        {"This protected key file was made by a newer version of parvelin.",
         "Open it with that version, or use a key file this version reads."},
        {"この保護された鍵ファイルは、より新しい版の parvelin で作られています。",
         "その版で開くか、この版で読める鍵ファイルを使ってください。"},
    },
    HintRow{
        "keyfile %s: key derivation settings out of bounds",
        {"This protected key file asks for a key derivation outside the bounds parvelin accepts: it was changed, "
         "or not made by parvelin.",
         "Load another copy of your protected key pair."},
        {"この保護された鍵ファイルは、parvelin が受け付ける範囲外の鍵導出を求めています。変更されたか、parvelin "
         "で作られたものではありません。",
         "保護された鍵ペアの別のコピーを読み込んでください。"},
    },
    HintRow{
        "keyfile %s: not enough memory for this file's key derivation (m=%s KiB)",
        {"The browser would not give the page the memory this key file's key derivation needs.",
         "Close other tabs and programs and try again, or open the key file with parvelin on a computer."},
        {"この鍵ファイルの鍵導出に必要なメモリを、ブラウザーがページに与えませんでした。",
         "ほかのタブやプログラムを閉じてからもう一度試すか、パソコンの parvelin で鍵ファイルを開いてください。"},
    },
    HintRow{
        "not enough memory for the key derivation",
        {"The browser would not give the page the memory the passphrase's protection needs (64 MiB).",
         "Close other tabs and programs and try again, or save the key pair unprotected and protect it with "
         "parvelin on a computer."},
        {"パスフレーズによる保護に必要なメモリ（64 MiB）を、ブラウザーがページに与えませんでした。",
         "ほかのタブやプログラムを閉じてからもう一度試すか、保護せずに保存してパソコンの parvelin で保護して"
         "ください。"},
    },
    HintRow{
        "passphrase: empty, or longer than 1024 bytes",
        {"The passphrase is empty, or too long (more than 1024 bytes).",
         "Type a passphrase of at most 1024 bytes (about 340 Japanese characters) in both fields."},
        {"パスフレーズが空か、長すぎます（1024バイトを超えています）。",
         "1024バイト（日本語で約340文字）以内のパスフレーズを両方の欄に入力してください。"},
    },

    // The file to encrypt, and the random source.
    HintRow{
        "job: contents differ from the size announced",
        {"The file changed while it was being read.",
         "Wait until the file is complete (no longer being downloaded or written), then choose it again."},
        {"読み込み中にファイルが変更されました。",
         "ファイルが完成するまで（ダウンロードや書き込みが終わるまで）待ってから、もう一度選んでください。"},
    },
    HintRow{
        "getentropy: %s",
        {"The browser gave no random numbers, so nothing was made.",
         "Reload the page and try again; if it happens again, use another browser."},
        {"ブラウザーが乱数を返さなかったため、何も作っていません。",
         "ページを再読み込みしてもう一度試してください。再び起きる場合は、別のブラウザーを使ってください。"},
    },
};

}  // namespace

// The span looks into a constant with static storage, and its views point at string literals, so a
// caller may keep both for as long as the program runs. Its length follows the table when a row is
// added.
std::span<const HintRow> HintTable() { return kTable; }

// Handles one "%s" per call and leaves the rest of the pattern to a call of itself, so a pattern
// with two, such as the one for an unsupported version, nests two searches. The match covers the
// whole message, from its first byte to its last; a fitting part in the middle is not enough.
bool HintMatches(std::string_view error, std::string_view message) {
  // Only the two characters "%s" are special. Everything else in a pattern, such as the brackets
  // and "m=" in "(m=%s KiB)", has to appear in the message as it stands.
  const std::size_t any = error.find("%s");
  if (any == std::string_view::npos) {
    // This ends the recursion, since each inner call gets a shorter pattern. Equality, not a
    // prefix test, keeps similar rows apart: "EOF" does not take "unexpected EOF", and "invalid
    // private key" does not take "invalid private key, >=N".
    return message == error;
  }
  const std::string_view head = error.substr(0, any);
  // Besides ruling out most rows early, this check ensures that the message is at least as long as
  // the head, so the loop below starts at a position that substr accepts.
  if (!message.starts_with(head)) {
    return false;
  }
  // Each "%s" takes the least text after which the rest of the pattern
  // matches the rest of the message.
  const std::string_view rest = error.substr(any + 2);
  // Tries every end for the text that "%s" stands for, because a name may itself hold the
  // characters that follow it. With "keyfile %s: no key found" and the message "keyfile a: b: no
  // key found", the head is 8 bytes; at 9 the remainder ": b: no key found" fails, and at 12 ": no
  // key found" fits, so the name was "a: b". The bound includes message.size(), where substr gives
  // an empty view: a pattern that ends in "%s", such as "rlp: %s", can match only there.
  for (std::size_t at = head.size(); at <= message.size(); ++at) {
    if (HintMatches(rest, message.substr(at))) {
      // The first split that fits is enough, as the answer is only yes or no; the text taken by
      // "%s" is not reported to the caller.
      return true;
    }
  }
  // The head fitted but no split made the tail fit, as when "keyfile a: wrong passphrase" is tried
  // against "keyfile %s: no key found". Many rows share the head "keyfile %s: ", so this is an
  // ordinary outcome and the search goes on with the next row.
  return false;
}

// `message` has to be the bare error text: a prefix or a line break added to it would stop the
// match. It is needed only during the call, since the Hint returned is a copy whose views point at
// the table's literals and not into the message.
std::optional<Hint> HintFor(std::string_view message, Language language) {
  // The first row that fits wins, so a new pattern broad enough to cover another row's messages
  // has to stand after that row, or the narrower one is never reached.
  for (const HintRow& row : kTable) {
    if (HintMatches(row.error, message)) {
      // Every value other than kJapanese gets English, so a language added to the enum would show
      // English until this choice is extended. The Japanese hint can come back with an empty
      // `line`; the caller then has only `next` to put under the message.
      return language == Language::kJapanese ? row.japanese : row.english;
    }
  }
  // No row fitted. This differs from a hint with an empty `line`, which still carries a next step.
  return std::nullopt;
}

}  // namespace parvelin::web
