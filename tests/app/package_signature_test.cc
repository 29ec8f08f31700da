/*
 * Checks when a package is accepted, by signing a file of random bytes with the openssl tool and
 * comparing the PackageCheck that comes back. SetUp makes the package and the keys, Sign makes a
 * signature over chosen fields, and Check runs the file check at a fixed time and channel. The
 * cases fill a VersionOutcome as the service's answer and hand it either to CheckAnswer, which has
 * just the answer to go by, or to CheckFile, which also gets the open package. The remaining tests
 * cover the parts these checks rest on: the expiry format, the signed text, the allowed addresses
 * and the reading of the answer.
 */
#include "app/package_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/version_lookup.h"
#include "engine/hash/md5.h"
#include "engine/hash/sha256.h"
#include "net/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::RunCommand;
using test_support::WriteFile;

// A fixed "now" for the expiry checks, and times around it.
constexpr std::time_t kNow = 1797292800;  // 2026-12-15T00:00:00Z
// One day after kNow, so an answer or signature that takes this default has not expired.
constexpr char kTomorrow[] = "2026-12-16T00:00:00Z";
// Sign covers this channel by default and Check asks for it, so a signature made for "beta" has to
// fail.
constexpr char kChannel[] = "master";

// The maker's side done with the openssl tool alone, as the README shows.
class PackageSignatureTest : public test_support::TempDirTest {
 protected:
  // Each test gets its own package and keys. release.key and release.pub are the accepted pair;
  // other.key is a sound Ed25519 key that no test configures; ec.pub is a well-formed public key
  // of the wrong type.
  void SetUp() override {
    package_ = temp_.Join("PeloraSetup_1.0.0");
    ASSERT_TRUE(WriteFile(package_, test_support::RandomBytes(100000, 9)));
    // The length repeats the size written above; the two have to change together.
    sha256_ = quern::SHA256Hex(ReadFile(package_).data(), 100000);
    int status = -1;
    // The commands are joined with &&, so the first failure ends the chain and shows in the one
    // status checked below.
    RunCommand("cd '" + temp_.path() +
                   "' && openssl genpkey -algorithm ed25519 -out release.key 2>&1 && "
                   "openssl pkey -in release.key -pubout -out release.pub 2>&1 && "
                   "openssl genpkey -algorithm ed25519 -out other.key 2>&1 && "
                   "openssl ecparam -name prime256v1 -genkey -noout -out ec.key 2>&1 && "
                   "openssl pkey -in ec.key -pubout -out ec.pub 2>&1",
               &status);
    ASSERT_EQ(status, 0);
  }

  // base64 of `key`'s signature over the signed text for (sha256, version,
  // channel, expires).
  std::string Sign(const std::string& key, const std::string& sha256, const std::string& version,
                   const std::string& channel = kChannel, const std::string& expires = kTomorrow) {
    // The text comes from SignedText itself, so a changed layout would change here too and go
    // unnoticed; TheSignedTextIsVersionTwo holds the layout to a literal.
    EXPECT_TRUE(WriteFile(temp_.Join("signed.txt"),
                          PackageSignature::SignedText(sha256, version, channel, expires)));
    int status = -1;
    // Ed25519 signs the message itself rather than a digest of it, hence -rawin. With -w0 the
    // base64 has no line breaks: a 64-byte signature gives 88 characters.
    std::string signature =
        RunCommand("cd '" + temp_.path() + "' && openssl pkeyutl -sign -rawin -inkey " + key +
                       " -in signed.txt | base64 -w0",
                   &status);
    EXPECT_EQ(status, 0);
    return signature;
  }

  // Opens the package anew for each check, so reading starts at byte 0 whatever an earlier check
  // consumed. The descriptor belongs to this helper, which closes it after the check.
  PackageCheck Check(const PackageSignature& signature, const VersionOutcome& answer) {
    int fd = ::open(package_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    PackageCheck check = signature.CheckFile(fd, answer, kChannel, kNow, nullptr);
    ::close(fd);
    return check;
  }

  std::string package_;
  // Hex digest of the package, in the letter case that DigestToCheck is expected to return.
  std::string sha256_;
};

// The first case passes, and the failing ones depart from it in the field under test, so each
// refusal can be laid to that field. The expected value names the exact reason, not just a
// failure.
TEST_F(PackageSignatureTest, WithAKeyOnlyTheMakersSignatureOfThisPackageAndVersionPasses) {
  const PackageSignature key(ReadFile(temp_.Join("release.pub")));
  ASSERT_TRUE(key.HasKey());
  // Made once and reused: most failing cases keep this good signature and change what the answer
  // claims around it.
  const std::string right = Sign("release.key", sha256_, "1.0.0");
  struct Case {
    const char* name;
    std::string sha256, signature, version;
    PackageCheck expected;
    // Last and with a default, so a case that is not about expiry can leave it out.
    std::string expires = kTomorrow;
  };
  // A digest in capitals must count as the same digest. The cast matters because toupper is
  // undefined for negative char values.
  std::string upper = sha256_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An empty sha256 means the answer names no digest; the signature must then still be tied to the
  // file's real hash. A wrong digest is reported as a mismatch even beside a good signature. "Cut
  // short" keeps 44 of 88 characters, which is still well-formed base64 but decodes to 33 bytes
  // instead of 64. An expiry equal to kNow already counts as expired: 23:59:59 the day before and
  // 00:00:00 both fail, while the next day passes.
  const Case cases[] = {
      {"signed, no digest given", "", right, "1.0.0", PackageCheck::kPassed},
      {"signed, digest given in capitals", upper, right, "1.0.0", PackageCheck::kPassed},
      {"another version", "", right, "1.0.1", PackageCheck::kBadSignature},
      {"signed by another key", sha256_, Sign("other.key", sha256_, "1.0.0"), "1.0.0",
       PackageCheck::kBadSignature},
      {"signature of another package", "", Sign("release.key", std::string(64, 'a'), "1.0.0"),
       "1.0.0", PackageCheck::kBadSignature},
      {"wrong digest", std::string(64, 'b'), right, "1.0.0", PackageCheck::kDigestMismatch},
      {"digest not hex", std::string(64, 'x'), right, "1.0.0", PackageCheck::kBadDigestText},
      {"no signature", sha256_, "", "1.0.0", PackageCheck::kNoSignature},
      {"not base64", "", "!!" + right.substr(2), "1.0.0", PackageCheck::kBadSignature},
      {"cut short", "", right.substr(0, 44), "1.0.0", PackageCheck::kBadSignature},
      {"signed for another channel", "", Sign("release.key", sha256_, "1.0.0", "beta", kTomorrow),
       "1.0.0", PackageCheck::kBadSignature},
      {"signed until another time", "", right, "1.0.0", PackageCheck::kBadSignature,
       "2026-12-17T00:00:00Z"},
      {"expired a second ago", "",
       Sign("release.key", sha256_, "1.0.0", kChannel, "2026-12-14T23:59:59Z"), "1.0.0",
       PackageCheck::kExpired, "2026-12-14T23:59:59Z"},
      {"expires this very second", "",
       Sign("release.key", sha256_, "1.0.0", kChannel, "2026-12-15T00:00:00Z"), "1.0.0",
       PackageCheck::kExpired, "2026-12-15T00:00:00Z"},
      {"no expiry", "", Sign("release.key", sha256_, "1.0.0", kChannel, ""), "1.0.0",
       PackageCheck::kNoExpiry, ""},
      {"expiry with an offset", "", right, "1.0.0", PackageCheck::kNoExpiry,
       "2026-12-16T00:00:00+00:00"},
      // The version 1 text, validly signed, is no longer accepted.
      {"version 1 signature", "",
       [&] {
         // Written by hand because SignedText produces the version 2 layout. This text names
         // neither channel nor expiry, so accepting it would let a signature hold for any channel
         // and without end.
         EXPECT_TRUE(
             WriteFile(temp_.Join("signed.txt"), "pelora-package-v1\n" + sha256_ + "\n1.0.0\n"));
         int status = -1;
         std::string v1 = RunCommand("cd '" + temp_.path() +
                                         "' && openssl pkeyutl -sign -rawin -inkey release.key "
                                         "-in signed.txt | base64 -w0",
                                     &status);
         EXPECT_EQ(status, 0);
         return v1;
       }(),
       "1.0.0", PackageCheck::kBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionOutcome answer;
    answer.sha256 = c.sha256;
    answer.signature = c.signature;
    answer.version = c.version;
    answer.expires = c.expires;
    answer.etag = "0123456789abcdef0123456789abcdef";  // a key makes the MD5 irrelevant
    EXPECT_EQ(Check(key, answer), c.expected) << PackageSignature::Describe(c.expected);
  }
}

// With no key the digest is what ties the file to the answer, so an answer that names none is
// refused.
TEST_F(PackageSignatureTest, WithoutAKeyADigestIsStillRequired) {
  const PackageSignature none("");
  ASSERT_FALSE(none.HasKey());
  const std::string md5 = quern::MD5Hex(ReadFile(package_).data(), 100000);
  struct Case {
    const char* name;
    std::string etag, sha256;
    PackageCheck expected;
  };
  // SHA-256 wins over the MD5 in both directions: a right one passes beside a wrong MD5, and a
  // wrong one fails beside a right MD5.
  const Case cases[] = {
      {"neither digest", "", "", PackageCheck::kNoDigest},
      {"MD5", md5, "", PackageCheck::kPassed},
      {"wrong MD5", std::string(32, '0'), "", PackageCheck::kDigestMismatch},
      {"SHA-256 before the MD5", std::string(32, '0'), sha256_, PackageCheck::kPassed},
      {"wrong SHA-256", md5, std::string(64, '0'), PackageCheck::kDigestMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionOutcome answer;
    answer.etag = c.etag;
    answer.sha256 = c.sha256;
    // Not valid base64, so the passing cases also show that the signature is not looked at here.
    answer.signature = "ignored without a key";
    // CheckAnswer sees no file bytes, so it can refuse a missing digest but not a wrong one. The
    // wrong-digest cases therefore pass here and fail in Check below.
    EXPECT_EQ(none.CheckAnswer(answer, kNow) == PackageCheck::kPassed,
              c.expected != PackageCheck::kNoDigest);
    EXPECT_EQ(Check(none, answer), c.expected);
  }
}

// The download is given the digest the package check compares, so a wrong
// package fails early; the package check still reads every byte.
TEST_F(PackageSignatureTest, TheDownloadChecksTheDigestTheCheckCompares) {
  // The cases hold pointers to these two objects, so both must outlive the table.
  const PackageSignature key(ReadFile(temp_.Join("release.pub")));
  const PackageSignature none("");
  const std::string md5 = quern::MD5Hex(ReadFile(package_).data(), 100000);
  std::string upper = sha256_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    const PackageSignature* signature;
    std::string etag, sha256;
    // Which algorithm the download should use; it is set even when there is no digest to compare.
    bool digest_sha256;
    std::string digest_hex;
  };
  // With a key the MD5 is passed over even when it is the one digest given: the result is SHA-256
  // with empty hex. Without a key the MD5 serves as long as no SHA-256 is named. Capitals come
  // back in the form of sha256_.
  const Case cases[] = {
      {"key, digest in capitals", &key, md5, upper, true, sha256_},
      {"key, no digest named", &key, md5, "", true, ""},
      {"no key, MD5", &none, md5, "", false, md5},
      {"no key, SHA-256 before the MD5", &none, md5, sha256_, true, sha256_},
      {"no key, no digest", &none, "", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionOutcome answer;
    answer.etag = c.etag;
    answer.sha256 = c.sha256;
    const PackageSignature::Digest digest = c.signature->DigestToCheck(answer);
    EXPECT_EQ(digest.sha256, c.digest_sha256);
    EXPECT_EQ(digest.hex, c.digest_hex);
  }
}

// A signed answer below the build's floor, or past its expiry, is refused
// before anything is downloaded; so is an unsigned one that names either.
TEST_F(PackageSignatureTest, TheFloorAndTheExpiryAreCheckedOnTheAnswer) {
  const std::string pem = ReadFile(temp_.Join("release.pub"));
  struct Case {
    const char* name;
    bool key;
    std::string floor, version, expires;
    PackageCheck expected;
  };
  const Case cases[] = {
      {"at the floor", true, "1.10.0", "1.10.0", kTomorrow, PackageCheck::kPassed},
      {"numbers, not text: 1.9.10 < 1.10.0", true, "1.10.0", "1.9.10", kTomorrow,
       PackageCheck::kBelowMinimumVersion},
      {"above, longer", true, "1.10", "1.10.0.1", kTomorrow, PackageCheck::kPassed},
      {"not dotted numbers", true, "1.0", "1.2-beta", kTomorrow,
       PackageCheck::kBelowMinimumVersion},
      {"no version", true, "1.0", "", kTomorrow, PackageCheck::kBelowMinimumVersion},
      {"no floor, any version", true, "", "banana", kTomorrow, PackageCheck::kPassed},
      {"no key, below the floor", false, "2", "1.99", "", PackageCheck::kBelowMinimumVersion},
      {"no key, no expiry", false, "", "1.0", "", PackageCheck::kPassed},
      {"no key, expired", false, "", "1.0", "2026-12-14T00:00:00Z", PackageCheck::kExpired},
      {"key, expired", true, "", "1.0", "2020-01-01T00:00:00Z", PackageCheck::kExpired},
      {"key, no expiry", true, "", "1.0", "", PackageCheck::kNoExpiry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty PEM text means no key; the floor applies either way.
    const PackageSignature signature(c.key ? pem : "", c.floor);
    VersionOutcome answer;
    answer.sha256 = sha256_;
    answer.version = c.version;
    answer.expires = c.expires;
    // Too short for an Ed25519 signature, yet cases with a key pass: CheckAnswer does not verify
    // the signature, which is left to CheckFile.
    answer.signature = "c2ln";
    EXPECT_EQ(signature.CheckAnswer(answer, kNow), c.expected)
        << PackageSignature::Describe(c.expected);
  }
}

// One fixed spelling leaves no doubt about the moment meant, so near misses such as a lower-case
// z, a fraction or an offset are refused rather than interpreted.
TEST(PackageSignatureTimeTest, OnlyTheOneUtcFormIsAnExpiry) {
  struct Case {
    const char* text;
    bool valid;
    std::time_t when;
  };
  // The first value is kNow plus seven days: 1797292800 + 7 * 86400 = 1797897600. The epoch is
  // valid and gives 0, so success has to be read from the return value, not from the time.
  // February 29 exists in 2028 but not in 2026. "+026" has the right width, but a number parser
  // that takes signs would let it through.
  const Case cases[] = {
      {"2026-12-22T00:00:00Z", true, 1797897600},
      {"1970-01-01T00:00:00Z", true, 0},
      {"2028-02-29T23:59:59Z", true, 1835481599},
      {"2026-02-29T00:00:00Z", false, 0},
      {"2026-13-01T00:00:00Z", false, 0},
      {"2026-12-22T24:00:00Z", false, 0},
      {"2026-12-22 00:00:00Z", false, 0},
      {"2026-12-22T00:00:00", false, 0},
      {"2026-12-22T00:00:00z", false, 0},
      {"2026-12-22T00:00:00.5Z", false, 0},
      {"2026-12-22T00:00:00+08:00", false, 0},
      {"+026-12-22T00:00:00Z", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    std::time_t when = 0;
    EXPECT_EQ(PackageSignature::ParseExpiry(c.text, &when), c.valid) << c.text;
    // The time is compared after success alone; the test asks nothing of it after a failure.
    if (c.valid) {
      EXPECT_EQ(when, c.when) << c.text;
    }
  }
}

// The expected text is spelled out because a signer outside this program must produce the same
// bytes. The digest is put in lower case, and the last line ends in a newline too.
TEST(PackageSignatureTimeTest, TheSignedTextIsVersionTwo) {
  EXPECT_EQ(
      PackageSignature::SignedText(std::string(64, 'A'), "1.2.3", "beta", "2026-12-22T00:00:00Z"),
      "pelora-package-v2\n" + std::string(64, 'a') + "\n1.2.3\nbeta\n2026-12-22T00:00:00Z\n");
}

TEST_F(PackageSignatureTest, AKeySettingThatIsNoEd25519KeyPassesNothing) {
  // Right in every field, as the pass with release.pub below shows, so the refusals here can come
  // from the key alone.
  VersionOutcome answer;
  answer.sha256 = sha256_;
  answer.version = "1.0.0";
  answer.expires = kTomorrow;
  answer.signature = Sign("release.key", sha256_, "1.0.0");
  // HasKey must stay true for a key that cannot be used. Were it false, the check would fall back
  // to the mode without a key, where a matching digest is enough.
  for (const std::string& pem : {ReadFile(temp_.Join("ec.pub")), std::string("not a key")}) {
    const PackageSignature key(pem);
    EXPECT_TRUE(key.HasKey());
    EXPECT_EQ(key.CheckAnswer(answer, kNow), PackageCheck::kKeyUnusable);
    EXPECT_EQ(Check(key, answer), PackageCheck::kKeyUnusable);
  }
  // The environment names the key file; one that cannot be read is still a key.
  const char* old = std::getenv("PELORA_PACKAGE_KEY");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("PELORA_PACKAGE_KEY", temp_.Join("release.pub").c_str(), 1);
  EXPECT_EQ(Check(PackageSignature::FromSettings(), answer), PackageCheck::kPassed);
  ::setenv("PELORA_PACKAGE_KEY", temp_.Join("missing.pub").c_str(), 1);
  // A missing key file must refuse the package, not switch signature checking off.
  EXPECT_EQ(Check(PackageSignature::FromSettings(), answer), PackageCheck::kKeyUnusable);
  // The old pointer is just tested for null here, which tells an unset variable from one set to
  // empty.
  if (old != nullptr) {
    ::setenv("PELORA_PACKAGE_KEY", saved.c_str(), 1);
  } else {
    ::unsetenv("PELORA_PACKAGE_KEY");
  }
}

TEST(PackageAddressTest, HttpsOnlyUnlessTheApiServiceIsPlainHttp) {
  struct Case {
    const char* url;
    const char* api;
    bool allowed;
  };
  // A plain http package is allowed when the API address is plain http itself, as with a local
  // service. That opens no other scheme: ftp is still refused. The scheme matches in any letter
  // case, and an address without a scheme or without a host is refused.
  const Case cases[] = {
      {"https://cdn.example/p.exe", "https://api.example", true},
      {"HTTPS://cdn.example/p.exe", "https://api.example", true},
      {"http://cdn.example/p.exe", "https://api.example", false},
      {"http://127.0.0.1:8080/p.exe", "http://127.0.0.1:8080", true},
      {"ftp://cdn.example/p.exe", "http://127.0.0.1:8080", false},
      {"file:///etc/passwd", "https://api.example", false},
      {"https://", "https://api.example", false},
      {"//cdn.example/p.exe", "https://api.example", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAllowedPackageAddress(c.url, c.api), c.allowed) << c.url << " from " << c.api;
  }
}

TEST(VersionAnswerTest, TheSignedFieldsAreRead) {
  // The two raw literals join into one JSON text. The version arrives under the name newVer, and
  // each value differs, so mixed-up fields would show.
  const std::string body =
      R"({"status_code":1000,"data":{"download_url":"https://x/p","etag":"e","sha256":"s",)"
      R"("signature":"c2ln","newVer":"2.1","expires":"2026-12-22T00:00:00Z"}})";
  Http::ResponseDatagram response;
  response.body = static_cast<char*>(std::malloc(body.size()));  // the record frees it
  ASSERT_NE(response.body, nullptr);
  std::memcpy(response.body, body.data(), body.size());
  // The body is copied without a terminating zero, so the reader has to go by bodySize.
  response.bodySize = response.bodyCapacity = static_cast<uint32_t>(body.size());
  const VersionOutcome outcome = ReadVersionResponse(Http::kOk, response);
  EXPECT_EQ(outcome.downloadUrl, "https://x/p");
  EXPECT_EQ(outcome.etag, "e");
  EXPECT_EQ(outcome.sha256, "s");
  EXPECT_EQ(outcome.signature, "c2ln");
  EXPECT_EQ(outcome.version, "2.1");
  EXPECT_EQ(outcome.expires, "2026-12-22T00:00:00Z");
}

}  // namespace
