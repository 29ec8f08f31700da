#include "app/package_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/release_settings.h"
#include "common/text.h"
#include "engine/md5.h"
#include "engine/sha256.h"

namespace {

constexpr char kSignedPrefix[] = "pelora-package-v1\n";
constexpr size_t kEd25519SignatureSize = 64;
constexpr size_t kSha256HexSize = 64;

bool IsHex(const std::string& text, size_t size) {
  if (text.size() != size) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Strict base64 (padded, no white space) to bytes; false when it is not that.
bool DecodeBase64(const std::string& text, std::vector<unsigned char>* bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  bytes->assign(text.size() / 4 * 3, 0);
  const int n = EVP_DecodeBlock(bytes->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t padding = 0;
  if (text[text.size() - 1] == '=') ++padding;
  if (text[text.size() - 2] == '=') ++padding;
  bytes->resize(static_cast<size_t>(n) - padding);
  return true;
}

// Hashes a private duplicate of the descriptor: the caller's stays open.
quern::Result HashFd(int fd, bool sha256, const quern::Options* stop, std::string* hash) {
  int copy = ::dup(fd);
  if (copy < 0) return quern::CALCULATE_HASH_FAILED;
  FILE* file = ::fdopen(copy, "rb");
  if (file == nullptr) {
    ::close(copy);
    return quern::CALCULATE_HASH_FAILED;
  }
  const quern::Result result =
      sha256 ? quern::FileSHA256(file, stop, *hash) : quern::FileMD5(file, stop, *hash);
  std::fclose(file);
  return result;
}

}  // namespace

PackageSignature PackageSignature::FromSettings() {
  const char* path = std::getenv("PELORA_PACKAGE_KEY");
  if (path == nullptr || path[0] == '\0') return PackageSignature(BuiltInPackageKey());
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  const std::string pem = text.str();
  // A named key that cannot be read stays a key: nothing runs unchecked.
  PackageSignature signature(pem);
  signature.hasKey_ = true;
  return signature;
}

PackageSignature::PackageSignature(const std::string& pem) {
  if (pem.empty()) return;
  hasKey_ = true;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) return;
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return;
  }
  key_.reset(key, EVP_PKEY_free);
}

PackageCheck PackageSignature::CheckAnswer(const VersionOutcome& answer) const {
  if (!answer.sha256.empty() && !IsHex(answer.sha256, kSha256HexSize)) {
    return PackageCheck::kBadDigestText;
  }
  if (hasKey_) {
    if (!key_) return PackageCheck::kKeyUnusable;
    if (answer.signature.empty()) return PackageCheck::kNoSignature;
    return PackageCheck::kPassed;
  }
  if (answer.sha256.empty() && answer.etag.empty()) return PackageCheck::kNoDigest;
  return PackageCheck::kPassed;
}

PackageSignature::Digest PackageSignature::DigestToCheck(const VersionOutcome& answer) const {
  Digest digest;
  digest.sha256 = hasKey_ || !answer.sha256.empty();
  digest.hex = AsciiLower(digest.sha256 ? answer.sha256 : answer.etag);
  return digest;
}

PackageCheck PackageSignature::CheckFile(int fd, const VersionOutcome& answer,
                                         const quern::Options* stop) const {
  const PackageCheck precondition = CheckAnswer(answer);
  if (precondition != PackageCheck::kPassed) return precondition;
  const Digest expected = DigestToCheck(answer);
  std::string hash;
  const quern::Result hashed = HashFd(fd, expected.sha256, stop, &hash);
  if (hashed == quern::CANCELED) return PackageCheck::kCanceled;
  if (hashed != quern::SUCCESSED) return PackageCheck::kUnreadable;
  if (!expected.hex.empty() && expected.hex != hash) return PackageCheck::kDigestMismatch;
  if (hasKey_ && !VerifyText(SignedText(hash, answer.version), answer.signature)) {
    return PackageCheck::kBadSignature;
  }
  return PackageCheck::kPassed;
}

PackageCheck PackageSignature::CheckCheckedFile(const VersionOutcome& answer) const {
  const PackageCheck precondition = CheckAnswer(answer);
  if (precondition != PackageCheck::kPassed) return precondition;
  const Digest expected = DigestToCheck(answer);
  // Only a named digest can have been checked by the download.
  if (expected.hex.empty()) return PackageCheck::kUnreadable;
  if (hasKey_ && !VerifyText(SignedText(expected.hex, answer.version), answer.signature)) {
    return PackageCheck::kBadSignature;
  }
  return PackageCheck::kPassed;
}

std::string PackageSignature::SignedText(const std::string& sha256Hex, const std::string& version) {
  return kSignedPrefix + AsciiLower(sha256Hex) + "\n" + version + "\n";
}

bool PackageSignature::VerifyText(const std::string& text,
                                  const std::string& signatureBase64) const {
  if (!key_) return false;
  std::vector<unsigned char> signature;
  if (!DecodeBase64(signatureBase64, &signature) || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context) return false;
  // Ed25519 hashes internally: no digest is named, and the text goes in whole.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

const char* PackageSignature::Describe(PackageCheck check) {
  switch (check) {
    case PackageCheck::kPassed:
      return "the package passed its checks";
    case PackageCheck::kNoDigest:
      return "the release answer names no digest of the package (sha256 or etag)";
    case PackageCheck::kBadDigestText:
      return "the release answer's sha256 is not 64 hex digits";
    case PackageCheck::kNoSignature:
      return "the release answer carries no signature, and a release key is set";
    case PackageCheck::kKeyUnusable:
      return "the release key (PELORA_PACKAGE_KEY) is not a usable Ed25519 public key";
    case PackageCheck::kDigestMismatch:
      return "the package does not match the digest of the release answer";
    case PackageCheck::kBadSignature:
      return "the package's signature does not verify under the release key";
    case PackageCheck::kUnreadable:
      return "the package could not be read for its check";
    case PackageCheck::kCanceled:
      return "the package check was canceled";
  }
  return "the package failed its checks";
}
