#include "app/package_signature.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/version_lookup.h"
#include "engine/md5.h"
#include "engine/sha256.h"
#include "net/http_client.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::ReadFile;
using test_support::RunCommand;
using test_support::WriteFile;

// The maker's side done with the openssl tool alone, as the README shows.
class PackageSignatureTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    package_ = temp_.Join("PeloraSetup_1.0.0");
    ASSERT_TRUE(WriteFile(package_, test_support::RandomBytes(100000, 9)));
    sha256_ = quern::SHA256Hex(ReadFile(package_).data(), 100000);
    int status = -1;
    RunCommand("cd '" + temp_.path() +
                   "' && openssl genpkey -algorithm ed25519 -out release.key 2>&1 && "
                   "openssl pkey -in release.key -pubout -out release.pub 2>&1 && "
                   "openssl genpkey -algorithm ed25519 -out other.key 2>&1 && "
                   "openssl ecparam -name prime256v1 -genkey -noout -out ec.key 2>&1 && "
                   "openssl pkey -in ec.key -pubout -out ec.pub 2>&1",
               &status);
    ASSERT_EQ(status, 0);
  }

  // base64 of `key`'s signature over the signed text for (sha256, version).
  std::string Sign(const std::string& key, const std::string& sha256, const std::string& version) {
    EXPECT_TRUE(WriteFile(temp_.Join("signed.txt"), PackageSignature::SignedText(sha256, version)));
    int status = -1;
    std::string signature =
        RunCommand("cd '" + temp_.path() + "' && openssl pkeyutl -sign -rawin -inkey " + key +
                       " -in signed.txt | base64 -w0",
                   &status);
    EXPECT_EQ(status, 0);
    return signature;
  }

  PackageCheck Check(const PackageSignature& signature, const VersionOutcome& answer) {
    int fd = ::open(package_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    PackageCheck check = signature.CheckFile(fd, answer, nullptr);
    ::close(fd);
    return check;
  }

  std::string package_;
  std::string sha256_;
};

TEST_F(PackageSignatureTest, WithAKeyOnlyTheMakersSignatureOfThisPackageAndVersionPasses) {
  const PackageSignature key(ReadFile(temp_.Join("release.pub")));
  ASSERT_TRUE(key.HasKey());
  const std::string right = Sign("release.key", sha256_, "1.0.0");
  struct Case {
    const char* name;
    std::string sha256, signature, version;
    PackageCheck expected;
  };
  std::string upper = sha256_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionOutcome answer;
    answer.sha256 = c.sha256;
    answer.signature = c.signature;
    answer.version = c.version;
    answer.etag = "0123456789abcdef0123456789abcdef";  // a key makes the MD5 irrelevant
    EXPECT_EQ(Check(key, answer), c.expected) << PackageSignature::Describe(c.expected);
  }
}

TEST_F(PackageSignatureTest, WithoutAKeyADigestIsStillRequired) {
  const PackageSignature none("");
  ASSERT_FALSE(none.HasKey());
  const std::string md5 = quern::MD5Hex(ReadFile(package_).data(), 100000);
  struct Case {
    const char* name;
    std::string etag, sha256;
    PackageCheck expected;
  };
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
    answer.signature = "ignored without a key";
    EXPECT_EQ(none.CheckAnswer(answer) == PackageCheck::kPassed,
              c.expected != PackageCheck::kNoDigest);
    EXPECT_EQ(Check(none, answer), c.expected);
  }
}

// The download checks the digest the package check would compare; for the
// file it checked only the signature is left, and without a named digest
// nothing was checked, so nothing passes that way.
TEST_F(PackageSignatureTest, AFileTheDownloadCheckedNeedsOnlyTheSignature) {
  const PackageSignature key(ReadFile(temp_.Join("release.pub")));
  const PackageSignature none("");
  const std::string md5 = quern::MD5Hex(ReadFile(package_).data(), 100000);
  std::string upper = sha256_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string right = Sign("release.key", sha256_, "1.0.0");
  struct Case {
    const char* name;
    const PackageSignature* signature;
    std::string etag, sha256, signed_by, version;
    bool digest_sha256;
    std::string digest_hex;
    PackageCheck expected;
  };
  const Case cases[] = {
      {"key, signed digest in capitals", &key, md5, upper, right, "1.0.0", true, sha256_,
       PackageCheck::kPassed},
      {"key, signature of another version", &key, md5, sha256_, right, "1.0.1", true, sha256_,
       PackageCheck::kBadSignature},
      {"key, signature without a digest", &key, md5, "", right, "1.0.0", true, "",
       PackageCheck::kUnreadable},
      {"no key, MD5", &none, md5, "", "", "1.0.0", false, md5, PackageCheck::kPassed},
      {"no key, SHA-256 before the MD5", &none, md5, sha256_, "", "1.0.0", true, sha256_,
       PackageCheck::kPassed},
      {"no key, no digest", &none, "", "", "", "1.0.0", false, "", PackageCheck::kNoDigest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VersionOutcome answer;
    answer.etag = c.etag;
    answer.sha256 = c.sha256;
    answer.signature = c.signed_by;
    answer.version = c.version;
    const PackageSignature::Digest digest = c.signature->DigestToCheck(answer);
    EXPECT_EQ(digest.sha256, c.digest_sha256);
    EXPECT_EQ(digest.hex, c.digest_hex);
    EXPECT_EQ(c.signature->CheckCheckedFile(answer), c.expected)
        << PackageSignature::Describe(c.expected);
  }
}

TEST_F(PackageSignatureTest, AKeySettingThatIsNoEd25519KeyPassesNothing) {
  VersionOutcome answer;
  answer.sha256 = sha256_;
  answer.version = "1.0.0";
  answer.signature = Sign("release.key", sha256_, "1.0.0");
  for (const std::string& pem : {ReadFile(temp_.Join("ec.pub")), std::string("not a key")}) {
    const PackageSignature key(pem);
    EXPECT_TRUE(key.HasKey());
    EXPECT_EQ(key.CheckAnswer(answer), PackageCheck::kKeyUnusable);
    EXPECT_EQ(Check(key, answer), PackageCheck::kKeyUnusable);
  }
  // The environment names the key file; one that cannot be read is still a key.
  const char* old = std::getenv("PELORA_PACKAGE_KEY");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("PELORA_PACKAGE_KEY", temp_.Join("release.pub").c_str(), 1);
  EXPECT_EQ(Check(PackageSignature::FromSettings(), answer), PackageCheck::kPassed);
  ::setenv("PELORA_PACKAGE_KEY", temp_.Join("missing.pub").c_str(), 1);
  EXPECT_EQ(Check(PackageSignature::FromSettings(), answer), PackageCheck::kKeyUnusable);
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
  const std::string body =
      R"({"status_code":1000,"data":{"download_url":"https://x/p","etag":"e","sha256":"s",)"
      R"("signature":"c2ln","newVer":"2.1"}})";
  Http::ResponseDatagram response;
  response.body = static_cast<char*>(std::malloc(body.size()));  // the record frees it
  ASSERT_NE(response.body, nullptr);
  std::memcpy(response.body, body.data(), body.size());
  response.bodySize = response.bodyCapacity = static_cast<uint32_t>(body.size());
  const VersionOutcome outcome = ReadVersionResponse(Http::kOk, response);
  EXPECT_EQ(outcome.downloadUrl, "https://x/p");
  EXPECT_EQ(outcome.etag, "e");
  EXPECT_EQ(outcome.sha256, "s");
  EXPECT_EQ(outcome.signature, "c2ln");
  EXPECT_EQ(outcome.version, "2.1");
}

}  // namespace
