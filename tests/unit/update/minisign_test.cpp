/*
 * Checks the strict Base64 codec and the minisign installer verifier in three ways: against
 * fixture files made by the minisign command line tool, against copies of those files with one
 * field changed at a time, and against signatures the tool makes during the run. Each verifier
 * call takes the installer bytes, the Base64 of the whole signature file and the Base64 of the
 * whole public key file, plus an optional digest built while bytes stream in. Every result is
 * turned into a single string by outcome, either "ok" or the exact error text. This pins down both
 * whether a case is accepted and which fault is reported first.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <random>

#include "support.h"
#include "update/base64.h"

namespace ombrel::update {
namespace {
namespace fs = std::filesystem;

// OMBREL_SOURCE_DIR is set by the build, so the fixtures are found from any working directory.
const fs::path kFixtures = fs::path(OMBREL_SOURCE_DIR) / "tests" / "fixtures" / "minisign";

std::string fixture(const std::string& name) { return test::read_text(kFixtures / name); }

constexpr const char* kFailed = "The signature verification failed";
constexpr const char* kOtherKey = "The signature was created with a different key than the one provided";
constexpr const char* kEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnsupported = "This signature algorithm is not supported by this implementation";

// Expected error for input that is valid Base64 but whose decoded bytes are not UTF-8. The message
// quotes the Base64 input itself, so the same helper serves both the signature argument and the
// key argument.
std::string not_utf8_message(const std::string& b64) {
  return "The Base64 text `" + b64 +
         "` could not be decoded as UTF-8 text; it must be the contents of the signature file produced by the "
         "packaging tools";
}

// Turns a void expected into one comparable string: "ok" on success, otherwise the error text.
std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

TEST(Base64, DecodesStrictlyAndNamesTheFault) {
  // Each pair must round-trip: decoding gives the bytes, and encoding those bytes gives back
  // exactly the same text, so only canonical, padded text is accepted.
  const std::pair<const char*, const char*> good[] = {
      {"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"QUJDRA==", "ABCD"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : good) {
    auto decoded = decode_base64(text);
    ASSERT_TRUE(decoded.has_value()) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes);
    EXPECT_EQ(encode_base64(bytes), text);
  }
  // A bad symbol is reported by its byte value and zero-based position, e.g. '#' is 35 at offset 3
  // in "QUJ#RA==". A final group of one character is an invalid length ("Q", "QUJDR"). A final
  // group that lacks or misplaces its '=' is invalid padding ("QQ", "QUJD="). Text after padding
  // fails on the '=' itself, as in "QUJ=x".
  const std::pair<const char*, const char*> bad[] = {
      {"QUJ#RA==", "Invalid symbol 35, offset 3."},
      {"QUJD RA==", "Invalid symbol 32, offset 4."},
      {"QUJD\nRA==", "Invalid symbol 10, offset 4."},
      {"QU-D", "Invalid symbol 45, offset 2."},  // URL-safe alphabet is not accepted
      {"Q=JD", "Invalid symbol 61, offset 1."},  // padding inside the text
      {"Q===", "Invalid symbol 61, offset 1."},  // three padding characters
      {"QUJDR", "Invalid input length."},
      {"Q", "Invalid input length."},
      {"QQ", "Invalid padding."},
      {"QQ=", "Invalid padding."},
      {"QUJDRA=", "Invalid padding."},
      {"QUJD=", "Invalid padding."},
      {"QR==", "Invalid symbol 82, offset 1."},  // leftover bits set: not the canonical text
      {"QUJ=x", "Invalid symbol 61, offset 3."},
  };
  for (const auto& [text, message] : bad) {
    auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), message) << text;
  }
}

TEST(VerifyInstallerSignature, FixturesMadeByTheCli) {
  const std::string installer = fixture("installer.bin");
  const std::string tampered = fixture("tampered.bin");
  // Keys and signatures are stored as Base64 of the whole file, the form the verifier takes.
  const std::string key = fixture("test.pub.b64");
  const std::string other_key = fixture("other.pub.b64");
  const std::string prehashed = fixture("installer.bin.minisig.b64");
  const std::string legacy = fixture("installer.bin.legacy.minisig.b64");

  // The two fixtures really are the two forms.
  auto tag = [](const std::string& sig_b64) {
    // Decodes the whole signature file and cuts out its second line, the text between the first
    // and second newline. It then decodes that line, whose first two bytes are the algorithm tag.
    const std::string file = decode_base64(sig_b64).value();
    const auto line2 = file.substr(file.find('\n') + 1, file.find('\n', file.find('\n') + 1) - file.find('\n') - 1);
    return decode_base64(line2).value().substr(0, 2);
  };
  // The prehashed fixture must carry "ED" and the legacy one "Ed", so both branches of the
  // verifier are exercised.
  ASSERT_EQ(tag(prehashed), "ED");
  ASSERT_EQ(tag(legacy), "Ed");

  // The reference members bind to installer, tampered, key and other_key, which outlive the array.
  struct Case {
    const char* name;
    const std::string& bytes;
    std::string signature;
    const std::string& key;
    std::string expected;
  };
  // A key mismatch is reported before the bytes are compared, so a tampered file signed with
  // another key still gives kOtherKey. The raw, un-encoded files fail at their first space, byte
  // 32 at offset 9. Cutting the signature to 101 characters leaves a length that is not a multiple
  // of 4. An empty installer is still verified and fails as a mismatch rather than being refused
  // early.
  const Case cases[] = {
      {"prehashed", installer, prehashed, key, "ok"},
      {"legacy", installer, legacy, key, "ok"},
      {"tampered byte, prehashed", tampered, prehashed, key, kFailed},
      {"tampered byte, legacy", tampered, legacy, key, kFailed},
      {"signed with another key", installer, fixture("installer.bin.other-key.minisig.b64"), key, kOtherKey},
      {"verified with another key", installer, prehashed, other_key, kOtherKey},
      {"another key wins over a tampered byte", tampered, fixture("installer.bin.other-key.minisig.b64"), key,
       kOtherKey},
      {"trusted comment changed", installer, fixture("installer.bin.forged-comment.minisig.b64"), key, kFailed},
      {"signature not UTF-8", installer, fixture("not-utf8.b64"), key, not_utf8_message(fixture("not-utf8.b64"))},
      {"key not UTF-8", installer, prehashed, fixture("not-utf8.b64"), not_utf8_message(fixture("not-utf8.b64"))},
      {"signature file instead of its Base64", installer, fixture("installer.bin.minisig"), key,
       "Invalid symbol 32, offset 9."},
      {"key file instead of its Base64", installer, prehashed, fixture("test.pub"), "Invalid symbol 32, offset 9."},
      {"signature cut short", installer, prehashed.substr(0, 101), key, "Invalid input length."},
      {"empty installer", std::string(), prehashed, key, kFailed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(verify_installer_signature(c.bytes, c.signature, c.key)), c.expected) << c.name;
  }
}

TEST(VerifyInstallerSignature, DigestComputedAsTheBytesArrive) {
  const std::string installer = fixture("installer.bin");
  const std::string tampered = fixture("tampered.bin");
  const std::string key = fixture("test.pub.b64");
  const std::string prehashed = fixture("installer.bin.minisig.b64");
  const std::string legacy = fixture("installer.bin.legacy.minisig.b64");
  // The tag is read from the Base64 signature text; input that is not Base64 counts as not
  // prehashed instead of raising an error.
  EXPECT_TRUE(signature_is_prehashed(prehashed));
  EXPECT_FALSE(signature_is_prehashed(legacy));
  EXPECT_FALSE(signature_is_prehashed("not base64 at all"));

  // Feeds the bytes in 7-byte pieces with a shorter last piece; a 20-byte input goes in as 7, 7
  // and 6. It also checks that the digest counted every byte before finishing.
  auto digest_of = [](const std::string& bytes) {
    StreamingDigest digest;
    // In uneven chunks, as a transfer delivers them.
    for (std::size_t at = 0; at < bytes.size(); at += 7) digest.update(std::string_view(bytes).substr(at, 7));
    EXPECT_EQ(digest.size(), bytes.size());
    return digest.finish();
  };
  EXPECT_EQ(outcome(verify_installer_signature(installer, prehashed, key, digest_of(installer))), "ok");
  // The digest decides in the prehashed form: one of other bytes fails.
  EXPECT_EQ(outcome(verify_installer_signature(installer, prehashed, key, digest_of(tampered))), kFailed);
  // The legacy form signs the bytes themselves; a digest changes nothing.
  EXPECT_EQ(outcome(verify_installer_signature(installer, legacy, key, digest_of(tampered))), "ok");
  // In the legacy form the bytes decide, so tampered bytes fail even with the digest of the good
  // installer.
  EXPECT_EQ(outcome(verify_installer_signature(tampered, legacy, key, digest_of(installer))), kFailed);
}

// Signature and key files rebuilt line by line from the CLI's output.
TEST(VerifyInstallerSignature, MalformedMinisignFiles) {
  const std::string installer = fixture("installer.bin");
  const std::string sig_file = fixture("installer.bin.minisig");
  const std::string key_file = fixture("test.pub");
  // Splits on '\n' only, so any '\r' stays in the line. Text after the last newline becomes a
  // final line, and a file ending in a newline adds no empty line.
  auto lines_of = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
  };
  // Every line, the last included, gets '\n', so join(lines_of(file)) restores a file that ends in
  // a newline.
  auto join = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  };
  // Replaces bytes of a Base64 line's decoded form.
  auto patch = [](const std::string& line, std::size_t offset, const std::string& bytes) {
    std::string raw = decode_base64(line).value();
    raw.replace(offset, bytes.size(), bytes);
    return encode_base64(raw);
  };
  const auto sig = lines_of(sig_file);
  const auto key = lines_of(key_file);
  ASSERT_EQ(sig.size(), 4u);
  ASSERT_EQ(key.size(), 2u);

  struct Case {
    const char* name;
    std::vector<std::string> sig_lines;
    std::vector<std::string> key_lines;
    std::string expected;
  };
  // Takes the lines by value and returns the changed copy, so each case owns its own lines.
  auto with = [](std::vector<std::string> lines, std::size_t i, std::string value) {
    lines[i] = std::move(value);
    return lines;
  };
  // The signature line decodes to 74 bytes (2 tag, 8 key id, 64 signature), so 73 is one short.
  // The global signature decodes to 64 bytes, so appending "x" makes 65. The key line decodes to
  // 42 bytes (2 tag, 8 key id, 32 key), so 41 is one short.
  const std::string short_line2 = encode_base64(decode_base64(sig[1]).value().substr(0, 73));
  const std::string long_line4 = encode_base64(decode_base64(sig[3]).value() + "x");
  const std::string short_key = encode_base64(decode_base64(key[1]).value().substr(0, 41));
  // Each "\r" before a newline is tolerated, but an extra empty fifth line is not. "trusted
  // comment: " is 17 characters, matched case-sensitively, which is why substr(17) strips it. The
  // tag is checked before the key id. The key line accepts "ED" as well as "Ed".
  const Case cases[] = {
      {"as made", sig, key, "ok"},
      {"CR LF line ends", {sig[0] + "\r", sig[1] + "\r", sig[2] + "\r", sig[3] + "\r"}, {key[0] + "\r", key[1]}, "ok"},
      {"three lines", {sig[0], sig[1], sig[2]}, key, kEncoding},
      {"five lines", {sig[0], sig[1], sig[2], sig[3], ""}, key, kEncoding},
      {"line 2 of 73 bytes", with(sig, 1, short_line2), key, kEncoding},
      {"line 2 not Base64", with(sig, 1, "RUR*"), key, kEncoding},
      {"line 3 without its prefix", with(sig, 2, "comment: " + sig[2].substr(17)), key, kEncoding},
      {"line 3 prefix in capitals", with(sig, 2, "Trusted comment: " + sig[2].substr(17)), key, kEncoding},
      {"line 4 of 65 bytes", with(sig, 3, long_line4), key, kEncoding},
      {"signature tag Eh", with(sig, 1, patch(sig[1], 0, "Eh")), key, kUnsupported},
      {"signature tag ed", with(sig, 1, patch(sig[1], 0, "ed")), key, kUnsupported},
      {"unsupported tag reported before the key id", with(sig, 1, patch(patch(sig[1], 0, "XX"), 2, "12345678")), key,
       kUnsupported},
      {"key id changed", with(sig, 1, patch(sig[1], 2, "12345678")), key, kOtherKey},
      {"signature bytes changed", with(sig, 1, patch(sig[1], 40, "\x01")), key, kFailed},
      {"global signature changed", with(sig, 3, patch(sig[3], 10, "\x01")), key, kFailed},
      {"key of 41 bytes", sig, with(key, 1, short_key), kEncoding},
      {"key without its second line", sig, {key[0]}, kEncoding},
      {"key tag Xd", sig, with(key, 1, patch(key[1], 0, "Xd")), kUnsupported},
      {"key tag ED", sig, with(key, 1, patch(key[1], 0, "ED")), "ok"},
      {"public key bytes changed", sig, with(key, 1, patch(key[1], 20, "\x01")), kFailed},
  };
  for (const auto& c : cases) {
    // Each case is rebuilt as whole file text and then Base64-encoded, the same way real files
    // reach the verifier.
    const std::string sig_b64 = encode_base64(join(c.sig_lines));
    const std::string key_b64 = encode_base64(join(c.key_lines));
    EXPECT_EQ(outcome(verify_installer_signature(installer, sig_b64, key_b64)), c.expected) << c.name;
  }
}

// The CLI signs fresh files now; our verifier and the CLI's verifier agree.
TEST(VerifyInstallerSignature, AgreesWithTheCliOnFreshSignatures) {
  // The CLI signs with a copy of the fixture secret key in a scratch directory. This test needs a
  // minisign program that test::run can find on PATH.
  test::TempDir dir;
  fs::copy_file(kFixtures / "test.key", dir / "test.key");
  const std::string key_b64 = fixture("test.pub.b64");
  // A fixed seed makes the random file contents the same on every run. The sizes cover empty, one
  // byte, one page and 1 MiB (1 << 20).
  std::mt19937 rng(42);
  const std::size_t sizes[] = {0, 1, 4096, 1 << 20};
  for (std::size_t size : sizes) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    const fs::path file = dir / ("file-" + std::to_string(size));
    test::write_text(file, bytes);
    for (bool legacy : {false, true}) {
      const fs::path sig = dir / ("sig-" + std::to_string(size) + (legacy ? "-legacy" : ""));
      std::vector<std::string> argv = {
          "minisign", "-S",         "-s", (dir / "test.key").string(),    "-m", file.string(),
          "-x",       sig.string(), "-t", "fresh " + std::to_string(size)};
      // Inserting at position 2 places -l right after -S, which selects the legacy form.
      if (legacy) argv.insert(argv.begin() + 2, "-l");
      ASSERT_EQ(test::run(argv), 0);
      const std::string sig_b64 = encode_base64(test::read_text(sig));
      EXPECT_EQ(outcome(verify_installer_signature(bytes, sig_b64, key_b64)), "ok") << size << " legacy=" << legacy;
      // An empty file has no byte to flip. For size 1, size / 2 is 0, so the only byte is flipped.
      // Both verifiers must then refuse: ours with kFailed, the CLI with a non-zero status.
      if (size > 0) {
        std::string flipped = bytes;
        flipped[size / 2] = static_cast<char>(flipped[size / 2] ^ 1);
        test::write_text(dir / "flipped", flipped);
        EXPECT_EQ(outcome(verify_installer_signature(flipped, sig_b64, key_b64)), kFailed) << size;
        EXPECT_NE(test::run({"minisign", "-V", "-q", "-p", (kFixtures / "test.pub").string(), "-m",
                             (dir / "flipped").string(), "-x", sig.string()}),
                  0);
      }
    }
  }
}

}  // namespace
}  // namespace ombrel::update
