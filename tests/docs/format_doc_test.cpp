// docs/FORMAT.md against the library: every value of its worked example is
// recomputed from the keys and random bytes it starts from, the example's
// file decrypts with the tool, and each record example encodes as shown.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>

#include "crypto/ecies/internal.h"
#include "docs/doc_text.h"
#include "e2e/tool.h"
#include "ecies/testdata.h"
#include "job/protected.h"
#include "parvelin/crypto.h"
#include "parvelin/ecies.h"
#include "parvelin/payload.h"
#include "parvelin/rlp.h"
#include "primitives/primitives.h"
#include "support/random.h"

namespace parvelin::testing {
namespace {

const char kFormatDoc[] = PARVELIN_SOURCE_DIR "/docs/FORMAT.md";

// A worked example's values, in the fenced block after `marker`:
// "name = value" lines, a value being hex digits (continued on the lines
// below that hold only indented digits) or a text in double quotes.
std::map<std::string, Bytes> WorkedExample(std::string_view marker = "<!-- worked example") {
  std::map<std::string, Bytes> values;
  const std::regex first(R"re(^([A-Za-z_]+) += +(?:([0-9a-f]+)|"([^"]*)")$)re");
  const std::regex more(R"re(^ +([0-9a-f]+)$)re");
  std::string last;
  for (const std::string& line : FencedBlockAfter(ReadTestFile(kFormatDoc), marker)) {
    std::smatch m;
    if (std::regex_match(line, m, first)) {
      last = m[1];
      EXPECT_EQ(values.count(last), 0u) << last << " given twice";
      values[last] = m[2].matched ? Unhex(m[2].str()) : Bytes(m[3].first, m[3].second);
    } else if (!last.empty() && std::regex_match(line, m, more)) {
      const Bytes rest = Unhex(m[1].str());
      values[last].insert(values[last].end(), rest.begin(), rest.end());
    } else {
      ADD_FAILURE() << "unreadable line in the worked example: " << line;
    }
  }
  return values;
}

Bytes Concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (const ByteView p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

Bytes PointBytes(const ecies::PublicKey& k) {
  const crypto::ECDSAPublicKey codec{k.Curve, k.X, k.Y};
  return crypto::FromECDSAPub(&codec);
}

TEST(FormatDoc, EveryWorkedExampleValueFollowsFromTheKeyAndTheRandomBytes) {
  const auto doc = WorkedExample();
  ASSERT_TRUE(doc.count("d_B") && doc.count("random") && doc.count("Filename") && doc.count("Data"));
  const Bytes& random = doc.at("random");
  ASSERT_EQ(random.size(), 48u) << "32 bytes for the scalar, then 16 for the IV";

  auto codec_key = crypto::HexToECDSA(crypto::EncodeHex(doc.at("d_B")));
  ASSERT_TRUE(codec_key) << codec_key.error().text();
  const ecies::PrivateKey bob = ecies::ImportECDSA(*codec_key);

  ReplayRandom replay(random);
  auto eph = ecies::GenerateKey(replay, crypto::S256(), nullptr);
  ASSERT_TRUE(eph) << eph.error().text();
  ASSERT_EQ(replay.consumed(), 32u) << "the scalar took more than one draw";
  auto z = eph->GenerateShared(bob.PublicKey, 16, 16);
  ASSERT_TRUE(z) << z.error().text();

  primitives::Sha256 sha;
  auto k = ecies::concatKDF(sha, *z, {}, 32);
  ASSERT_TRUE(k) << k.error().text();
  const ByteView ke = ByteView(*k).first(16);
  sha.Write(ByteView(*k).subspan(16));
  const auto km = sha.Sum();
  const ByteView iv = ByteView(random).subspan(32);

  const payload::Parvelin record{std::string(AsText(doc.at("Filename"))), doc.at("Data")};
  auto plaintext = rlp::EncodeToBytes(record);
  ASSERT_TRUE(plaintext) << plaintext.error().text();

  // CTR mode by hand: the first keystream block is AES-128(Ke, IV).
  auto aes = primitives::Aes128Ctr::New(ke);
  ASSERT_TRUE(aes) << aes.error().text();
  aes->Start(primitives::Aes128Ctr::Block(iv.data(), 16));
  Bytes keystream(16, 0);
  aes->Apply(keystream, keystream);
  ASSERT_LE(plaintext->size(), keystream.size()) << "the example fits in one block";
  Bytes ciphertext(plaintext->size());
  for (std::size_t i = 0; i < ciphertext.size(); ++i) {
    ciphertext[i] = (*plaintext)[i] ^ keystream[i];
  }
  primitives::HmacSha256 mac(km);
  mac.Write(iv);
  mac.Write(ciphertext);
  const auto tag = mac.Finish();

  // The whole message as the library makes it from the same random bytes.
  ReplayRandom again(random);
  auto file = ecies::Encrypt(again, bob.PublicKey, *plaintext);
  ASSERT_TRUE(file) << file.error().text();

  const std::map<std::string, Bytes> computed = {
      {"d_B", crypto::FromECDSA(&*codec_key)},
      {"Q_B", PointBytes(bob.PublicKey)},
      {"Filename", doc.at("Filename")},
      {"Data", doc.at("Data")},
      {"random", random},
      {"r", math::PaddedBigBytes(eph->D, 32)},
      {"R", PointBytes(eph->PublicKey)},
      {"z", *z},
      {"K", *k},
      {"Ke", Bytes(ke.begin(), ke.end())},
      {"Km", Bytes(km.begin(), km.end())},
      {"IV", Bytes(iv.begin(), iv.end())},
      {"plaintext", *plaintext},
      {"keystream", keystream},
      {"ciphertext", ciphertext},
      {"tag", Bytes(tag.begin(), tag.end())},
      {"file", Concat({PointBytes(eph->PublicKey), iv, ciphertext, tag})},
  };
  std::set<std::string> doc_names, computed_names;
  for (const auto& [name, value] : doc) {
    doc_names.insert(name);
  }
  for (const auto& [name, value] : computed) {
    computed_names.insert(name);
    SCOPED_TRACE(name);
    ASSERT_EQ(doc.count(name), 1u) << "the worked example does not give " << name;
    EXPECT_EQ(Hex(doc.at(name)), Hex(value));
  }
  EXPECT_EQ(doc_names, computed_names) << "a value in the worked example that nothing checks";

  // The library's own Encrypt gives the same file, and Bob recovers the
  // secret from R with his key.
  EXPECT_EQ(Hex(*file), Hex(doc.at("file")));
  EXPECT_EQ(doc.at("file").size(), plaintext->size() + 113);
  auto bob_z = bob.GenerateShared(eph->PublicKey, 16, 16);
  ASSERT_TRUE(bob_z) << bob_z.error().text();
  EXPECT_EQ(Hex(*bob_z), Hex(*z));
}

TEST(FormatDoc, TheWorkedExampleIsTheIndependentlyDerivedMessage) {
  // tests/data/ecies holds the same message, computed by two independent
  // routes when the envelope was written.
  const Json v = LoadTestData("concat_kdf_sha256_test.json").at("ecies_message");
  const auto doc = WorkedExample();
  const struct {
    const char* doc_name;
    const char* vector_name;
  } cases[] = {
      {"d_B", "recipient_private"},
      {"random", "random"},
      {"plaintext", "plaintext"},
      {"z", "shared_x"},
      {"Ke", "Ke"},
      {"Km", "Km"},
      {"file", "message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc_name);
    ASSERT_EQ(doc.count(c.doc_name), 1u);
    EXPECT_EQ(Hex(doc.at(c.doc_name)), Text(v, c.vector_name));
  }
}

TEST(FormatDoc, TheToolDecryptsTheWorkedExample) {
  const auto doc = WorkedExample();
  TempDir work;
  WriteTestFile(work / "a.txthaha", std::string(AsText(doc.at("file"))));
  const std::string name(AsText(doc.at("Filename")));
  const ToolResult r =
      RunTool({ToolPath(), "-dec", "a.txthaha", "-key", crypto::EncodeHex(doc.at("d_B"))}, work.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadTestFile(work / name), std::string(AsText(doc.at("Data"))));
}

// "Filename  N bytes of XX  head": the record's encoding up to Data's bytes.
struct RecordExample {
  std::string filename;
  std::uint64_t data_len;
  std::uint8_t data_byte;
  Bytes head;
};

std::vector<RecordExample> RecordExamples() {
  std::vector<RecordExample> out;
  const std::regex row(R"re(^"([^"]*)" +([0-9]+) bytes?(?: of ([0-9a-f]{2}))? +([0-9a-f ]+)$)re");
  const auto lines = FencedBlockAfter(ReadTestFile(kFormatDoc), "<!-- record examples");
  for (std::size_t i = 1; i < lines.size(); ++i) {  // the first line names the columns
    std::smatch m;
    if (!std::regex_match(lines[i], m, row)) {
      ADD_FAILURE() << "unreadable record example: " << lines[i];
      continue;
    }
    std::string hex = m[4];
    std::erase(hex, ' ');
    out.push_back({m[1], std::stoull(m[2]), static_cast<std::uint8_t>(m[3].matched ? std::stoul(m[3], nullptr, 16) : 0),
                   Unhex(hex)});
  }
  return out;
}

TEST(FormatDoc, RecordExamplesEncodeAsShown) {
  const auto examples = RecordExamples();
  ASSERT_GE(examples.size(), 5u);
  for (const RecordExample& e : examples) {
    SCOPED_TRACE(e.filename + ", " + std::to_string(e.data_len) + " bytes");
    EXPECT_EQ(Hex(payload::EncodeParvelinPrefix(AsBytes(e.filename), e.data_len, e.data_byte)), Hex(e.head));

    // What a decoder makes of these first bytes of a plaintext of the
    // record's full length (a one-byte Data is looked at, for its form).
    const std::uint64_t total = e.head.size() + e.data_len;
    Bytes start = e.head;
    if (e.data_len == 1) {
      start.push_back(e.data_byte);
    }
    const auto scan = payload::ScanParvelinHead(start, total);
    const auto* layout = std::get_if<payload::ParvelinLayout>(&scan);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(AsText(layout->Filename), e.filename);
    EXPECT_EQ(layout->data_len, e.data_len);
    EXPECT_EQ(layout->data_offset + e.data_len, total);

    if (e.data_len > 100000) {
      continue;
    }
    // Small records whole: the encoding is head ‖ Data, and decodes back.
    const payload::Parvelin record{e.filename, Bytes(e.data_len, e.data_byte)};
    auto enc = rlp::EncodeToBytes(record);
    ASSERT_TRUE(enc) << enc.error().text();
    Bytes want = e.head;
    want.insert(want.end(), record.Data.begin(), record.Data.end());
    EXPECT_EQ(Hex(*enc), Hex(want));
    std::unique_ptr<payload::Parvelin> back;
    auto decoded = rlp::DecodeBytes(*enc, &back);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_TRUE(*back == record);
  }
}

// The protected key's worked example: the file is what ProtectKey writes
// for d_B under the passphrase with the salt and nonce given, at the
// default settings; its key and seal are those shown, and it opens.
TEST(FormatDoc, TheProtectedKeyExampleIsWhatTheLibraryWrites) {
  const auto doc = WorkedExample("<!-- protected key values");
  ASSERT_TRUE(doc.count("d_B") && doc.count("passphrase") && doc.count("salt") && doc.count("nonce") &&
              doc.count("key") && doc.count("sealed"));
  std::string file;
  for (const std::string& line : FencedBlockAfter(ReadTestFile(kFormatDoc), "<!-- protected key file")) {
    file += line + "\n";
  }
  const std::string d_b = crypto::EncodeHex(doc.at("d_B"));
  ReplayRandom replay(Concat({doc.at("salt"), doc.at("nonce")}));
  const auto written = job::ProtectKey(d_b, doc.at("passphrase"), replay);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written, file);

  std::array<std::uint8_t, job::kDerivedKeySize> key{};
  std::array<std::uint8_t, job::kSaltSize> salt{};
  ASSERT_EQ(doc.at("salt").size(), salt.size());
  std::copy(doc.at("salt").begin(), doc.at("salt").end(), salt.begin());
  ASSERT_TRUE(job::Argon2idKdf(doc.at("passphrase"), salt, job::KdfSettings{}, key));
  EXPECT_EQ(crypto::EncodeHex(key), crypto::EncodeHex(doc.at("key")));

  const auto read = job::ReadProtectedKeyFile("bob.keys", AsBytes(file));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(crypto::EncodeHex(read->Sealed), crypto::EncodeHex(doc.at("sealed")));
  EXPECT_EQ(read->AssociatedData.size(), 328u);
  const auto opened = job::UnsealProtectedKey("bob.keys", *read, doc.at("passphrase"));
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->PrivateKey.text(), d_b);
}

}  // namespace
}  // namespace parvelin::testing
