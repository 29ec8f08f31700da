/*
 * Decides whether a release answer and the package it announces may be used. FromSettings picks
 * the key and the lowest version, CheckAnswer refuses answers that could not pass, and CheckFile
 * runs CheckAnswer once more, hashes the open file, compares the digest and, with a key, verifies
 * a signature over SignedText. Two fields carry the key: hasKey_ says that one was given, key_
 * holds it once parsed, and hasKey_ with a null key_ lets no answer pass. The checks are const and
 * keep no state between calls.
 */
#include "app/package_signature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "app/release_settings.h"
#include "common/text.h"
#include "common/translation.h"
#include "engine/hash/digest.h"
#include "engine/hash/stream_hash.h"
#include "platform/file.h"

namespace {

constexpr char kSignedPrefix[] = "pelora-package-v2\n";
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
  // EVP_DecodeBlock counts each '=' as a zero byte, so these are cut off: 88 characters ending in
  // "==" give 66 bytes, and less 2 that is the 64 of an Ed25519 signature.
  bytes->resize(static_cast<size_t>(n) - padding);
  return true;
}

// Dotted numbers ("1.10.0") to their parts without leading zeros; false for
// anything else.
bool SplitVersion(const std::string& text, std::vector<std::string>* parts) {
  parts->clear();
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    std::string part =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return false;
    // Keeps at least one digit: "007" loses two characters and becomes "7", while in "000" no
    // other digit is found, so the limit size() - 1 leaves "0".
    part.erase(0, std::min(part.find_first_not_of('0'), part.size() - 1));
    parts->push_back(std::move(part));
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Compares two numbers written without leading zeros, of any length.
int CompareNumbers(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger, so "10" beats "9"; at equal length the
  // text order is the numeric order. Nothing is converted, so long numbers cannot overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Hashes a private duplicate of the descriptor: the caller's stays open.
quern::Result HashFd(int fd, bool sha256, const quern::Options* stop, std::string* hash) {
  platform::UniqueFd copy(platform::DuplicateForReading(fd));
  if (!copy.valid()) return quern::CALCULATE_HASH_FAILED;
  // The stream owns the copy from here; on failure `copy` still does.
  FILE* file = platform::OpenStream(copy, "rb");
  if (file == nullptr) return quern::CALCULATE_HASH_FAILED;
  std::unique_ptr<quern::Digest> digest = quern::MakeDigest(sha256 ? quern::SHA256 : quern::MD5);
  std::function<bool()> stopped;
  if (stop != nullptr) stopped = [stop] { return quern::StopRequested(*stop); };
  const quern::StreamHashEnd end = quern::HashStream(file, *digest, stopped);
  std::fclose(file);
  // Kept apart from a failure so that CheckFile can answer kCanceled and not kUnreadable.
  if (end == quern::StreamHashEnd::kStopped) return quern::CANCELED;
  if (end != quern::StreamHashEnd::kDone) return quern::CALCULATE_HASH_FAILED;
  *hash = digest->Finish();
  return quern::SUCCESSED;
}

}  // namespace

PackageSignature PackageSignature::FromSettings() {
  const std::string min_version = BuiltInMinPackageVersion();
  // A build with the maker's key never lets the environment replace it.
  const std::string built_in = BuiltInPackageKey();
  if (!built_in.empty()) return PackageSignature(built_in, min_version);
  const char* path = std::getenv("PELORA_PACKAGE_KEY");
  if (path == nullptr || path[0] == '\0') return PackageSignature("", min_version);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  const std::string pem = text.str();
  // A named key that cannot be read stays a key: nothing runs unchecked.
  PackageSignature signature(pem, min_version);
  // The constructor leaves hasKey_ false for empty text, which is what a missing or empty file
  // gives. Set here, it makes CheckAnswer return kKeyUnusable; without it the package would be
  // checked against a digest alone.
  signature.hasKey_ = true;
  return signature;
}

PackageSignature::PackageSignature(const std::string& pem, std::string min_version)
    : minVersion_(std::move(min_version)) {
  if (pem.empty()) return;
  // Set before the parsing, so each early return below leaves a key that counts as given but is
  // null.
  hasKey_ = true;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) return;
  // PEM_read_bio_PUBKEY also reads other key types, such as RSA; those are freed here and leave
  // key_ null.
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return;
  }
  key_.reset(key, EVP_PKEY_free);
}

PackageCheck PackageSignature::CheckAnswer(const VersionOutcome& answer, std::time_t now) const {
  // Tested with or without a key: a malformed sha256 is refused, not passed over in favour of the
  // etag. Upper case is fine, as DigestToCheck lowers it.
  if (!answer.sha256.empty() && !IsHex(answer.sha256, kSha256HexSize)) {
    return PackageCheck::kBadDigestText;
  }
  // With a key the sha256 may be missing, since the signature covers the hash that CheckFile
  // computes itself. Without one the digest is all the file can be compared with.
  if (hasKey_) {
    if (!key_) return PackageCheck::kKeyUnusable;
    if (answer.signature.empty()) return PackageCheck::kNoSignature;
  } else if (answer.sha256.empty() && answer.etag.empty()) {
    return PackageCheck::kNoDigest;
  }
  if (!minVersion_.empty() && IsBelowVersion(answer.version, minVersion_)) {
    return PackageCheck::kBelowMinimumVersion;
  }
  // A signed answer must name its expiry; an unsigned one may.
  std::time_t expires = 0;
  if (hasKey_ || !answer.expires.empty()) {
    if (!ParseExpiry(answer.expires, &expires)) return PackageCheck::kNoExpiry;
    // The second of expiry already counts as expired: with `expires` at 1000, a `now` of 999
    // passes and 1000 does not.
    if (now >= expires) return PackageCheck::kExpired;
  }
  return PackageCheck::kPassed;
}

PackageSignature::Digest PackageSignature::DigestToCheck(const VersionOutcome& answer) const {
  Digest digest;
  // A key asks for SHA-256 even when the answer names none, because the signed text holds that
  // hash; `hex` is then empty and an etag is ignored. Only a keyless answer without sha256 uses
  // the MD5 etag.
  digest.sha256 = hasKey_ || !answer.sha256.empty();
  digest.hex = AsciiLower(digest.sha256 ? answer.sha256 : answer.etag);
  return digest;
}

PackageCheck PackageSignature::CheckFile(int fd, const VersionOutcome& answer,
                                         const std::string& channel, std::time_t now,
                                         const quern::Options* stop) const {
  // Repeated with this call's `now`: an answer that was valid before a long download may have
  // expired since.
  const PackageCheck precondition = CheckAnswer(answer, now);
  if (precondition != PackageCheck::kPassed) return precondition;
  const Digest expected = DigestToCheck(answer);
  // Every byte that will run is read here, whatever the download checked.
  std::string hash;
  const quern::Result hashed = HashFd(fd, expected.sha256, stop, &hash);
  if (hashed == quern::CANCELED) return PackageCheck::kCanceled;
  if (hashed != quern::SUCCESSED) return PackageCheck::kUnreadable;
  // `hex` is empty only with a key set and no sha256 in the answer, as CheckAnswer has turned away
  // the keyless answer without a digest. The signature below still covers the hash.
  if (!expected.hex.empty() && expected.hex != hash) return PackageCheck::kDigestMismatch;
  // The text is built from the hash just computed, not from the answer's sha256, so the signature
  // is tested against the bytes read from the file.
  if (hasKey_ &&
      !VerifyText(SignedText(hash, answer.version, channel, answer.expires), answer.signature)) {
    return PackageCheck::kBadSignature;
  }
  return PackageCheck::kPassed;
}

std::string PackageSignature::SignedText(const std::string& sha256_hex, const std::string& version,
                                         const std::string& channel, const std::string& expires) {
  // Must match the signed text byte for byte. Only the hash is lowered; version, channel and
  // expiry go in as they are.
  return kSignedPrefix + AsciiLower(sha256_hex) + "\n" + version + "\n" + channel + "\n" + expires +
         "\n";
}

bool PackageSignature::ParseExpiry(const std::string& text, std::time_t* when) {
  // "YYYY-MM-DDTHH:MM:SSZ": the one form the maker writes.
  static constexpr char kForm[] = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != sizeof kForm - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A 'd' in the form stands for a digit, any other character for itself. Past this loop stoi
    // sees only two or four digits, so it can neither throw nor overflow.
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
  }
  auto number = [&text](size_t at, size_t length) { return std::stoi(text.substr(at, length)); };
  using namespace std::chrono;
  // The calendar itself decides which days exist: 02-30 is no date.
  const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                            day{static_cast<unsigned>(number(8, 2))}};
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return false;
  // Counts in UTC from 1970, with no local time zone involved: "1970-01-02T00:00:01Z" gives 86400
  // + 1 = 86401.
  const sys_seconds at =
      sys_days{date} + hours{hour} + minutes{minute} + std::chrono::seconds{second};
  const std::time_t seconds = static_cast<std::time_t>(at.time_since_epoch().count());
  *when = seconds;
  return true;
}

bool PackageSignature::IsBelowVersion(const std::string& version, const std::string& floor) {
  std::vector<std::string> low;
  if (floor.empty() || !SplitVersion(floor, &low)) return false;
  std::vector<std::string> parts;
  if (!SplitVersion(version, &parts)) return true;
  const size_t count = std::max(parts.size(), low.size());
  // The shorter version is filled up with zeros, so "1.2" equals a floor of "1.2.0" and is not
  // below it.
  parts.resize(count, "0");
  low.resize(count, "0");
  for (size_t i = 0; i < count; ++i) {
    const int order = CompareNumbers(parts[i], low[i]);
    // The first part that differs decides: for 1.9 against the floor 1.10 the ones are equal, then
    // 9 is less than 10, so the result is true.
    if (order != 0) return order < 0;
  }
  return false;
}

bool PackageSignature::VerifyText(const std::string& text,
                                  const std::string& signature_base64) const {
  if (!key_) return false;
  std::vector<unsigned char> signature;
  if (!DecodeBase64(signature_base64, &signature) || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context) return false;
  // Ed25519 hashes internally: no digest is named, and the text goes in whole.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return false;
  // 1 is the one success value; 0 for a wrong signature and negative values for errors both end as
  // false.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
}

const char* PackageSignature::Describe(PackageCheck check) {
  // There is no default label, so a compiler that checks switches over enums can point out a new
  // PackageCheck value without a text.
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
    case PackageCheck::kNoExpiry:
      return "the release answer's \"expires\" is missing or not an RFC 3339 UTC time";
    case PackageCheck::kExpired:
      return "the release answer has expired; the computer's clock may be wrong";
    case PackageCheck::kBelowMinimumVersion:
      return "the release answer's version is below the lowest version this installer takes";
    case PackageCheck::kDigestMismatch:
      return "the package does not match the digest of the release answer";
    case PackageCheck::kBadSignature:
      return "the package's signature does not verify under the release key (for this "
             "package, version, channel and expiry)";
    case PackageCheck::kUnreadable:
      return "the package could not be read for its check";
    case PackageCheck::kCanceled:
      return "the package check was canceled";
  }
  return "the package failed its checks";
}

// Returns the untranslated Chinese text; the caller has to pass it through Translate(), as
// SilentInstaller does.
const char* PackageSignature::UserText(PackageCheck check) {
  switch (check) {
    case PackageCheck::kPassed:
      return PELORA_TR_NOOP("安装包已通过检查");
    case PackageCheck::kNoDigest:
      return PELORA_TR_NOOP("版本信息没有给出安装包的摘要（sha256 或 etag）");
    case PackageCheck::kBadDigestText:
      return PELORA_TR_NOOP("版本信息中的 sha256 不是 64 位十六进制数");
    case PackageCheck::kNoSignature:
      return PELORA_TR_NOOP("版本信息没有签名，而本安装程序要求签名");
    case PackageCheck::kKeyUnusable:
      return PELORA_TR_NOOP("发布公钥不是可用的 Ed25519 公钥");
    case PackageCheck::kNoExpiry:
      return PELORA_TR_NOOP("版本信息的有效期缺失或格式不正确");
    case PackageCheck::kExpired:
      return PELORA_TR_NOOP("版本信息已过期，电脑的时钟可能不准");
    case PackageCheck::kBelowMinimumVersion:
      return PELORA_TR_NOOP("版本信息中的版本低于本安装程序接受的最低版本");
    case PackageCheck::kDigestMismatch:
      return PELORA_TR_NOOP("安装包与版本信息中的摘要不符");
    case PackageCheck::kBadSignature:
      return PELORA_TR_NOOP("安装包的签名验证失败");
    case PackageCheck::kUnreadable:
      return PELORA_TR_NOOP("无法读取安装包进行检查");
    case PackageCheck::kCanceled:
      return PELORA_TR_NOOP("安装包检查已取消");
  }
  return PELORA_TR_NOOP("安装包未通过检查");
}
