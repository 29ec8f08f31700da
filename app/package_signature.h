#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "app/version_lookup.h"
#include "engine/options.h"

struct evp_pkey_st;

// How a package (or the answer that announces it) stood the checks.
enum class PackageCheck {
  kPassed,
  kNoDigest,       // no key set and the answer names neither "sha256" nor "etag"
  kBadDigestText,  // "sha256" is not 64 hex digits
  kNoSignature,    // a key is set and the answer carries no "signature"
  kKeyUnusable,    // the key setting holds no usable Ed25519 public key
  kDigestMismatch,
  kBadSignature,  // not a signature of this package, version, channel and expiry under the key
  kUnreadable,    // the package file could not be read
  kCanceled,      // the shutdown stopped the hashing
  kNoExpiry,      // a key is set and "expires" is missing or not an RFC 3339 UTC time
  kExpired,       // "expires" has passed (or the computer's clock is wrong)
  kBelowMinimumVersion,  // "newVer" is below the build's lowest version
};

// The release's authenticity: with the maker's Ed25519 public key set, a
// package runs only with a valid signature (base64 in "data"."signature")
// over SignedText: its SHA-256, "newVer", the installer's channel and the
// answer's "expires", which must not have passed. Without a key it must
// still match a digest: "sha256" when given, else the MD5 "etag". Either
// way "newVer" must not be below the build's lowest version. The file is
// hashed in full through an open descriptor, the one the setup is later
// started from.
class PackageSignature {
 public:
  // The key built in with the CMake setting PELORA_PACKAGE_KEY; a build
  // without one reads the environment's PELORA_PACKAGE_KEY (the path of a
  // PEM file; tests and the demo). The lowest version is the build's
  // PELORA_MIN_PACKAGE_VERSION.
  static PackageSignature FromSettings();

  // A key from PEM text; empty text: no key. Text that is not an Ed25519
  // public key still counts as a key set, one that no package passes.
  // `minVersion`: dotted numbers, empty for no floor.
  explicit PackageSignature(const std::string& pem, std::string minVersion = "");

  bool HasKey() const { return hasKey_; }

  // Whether the answer, received at `now`, carries what the check will need
  // and is still valid (kPassed), so that a download that could never pass
  // does not start.
  PackageCheck CheckAnswer(const VersionOutcome& answer, std::time_t now) const;
  // CheckAnswer, then hashes every byte of the open file, checks it against
  // the answer, then the signature for `channel` (the installer's own). A
  // set stop event of `stop` (may be null) ends the hashing with kCanceled.
  PackageCheck CheckFile(int fd, const VersionOutcome& answer, const std::string& channel,
                         std::time_t now, const quern::Options* stop) const;

  // The digest CheckFile compares for this answer, for the download to
  // check as well while the file is written (an early failure; the check
  // before the start does not rely on it): SHA-256 with a key or a sha256 in
  // the answer, else MD5. `hex` is empty when the answer names none.
  struct Digest {
    bool sha256 = false;
    std::string hex;
  };
  Digest DigestToCheck(const VersionOutcome& answer) const;

  // The text the maker signs:
  //   "pelora-package-v2\n<sha256 hex>\n<newVer>\n<channel>\n<expires>\n"
  static std::string SignedText(const std::string& sha256Hex, const std::string& version,
                                const std::string& channel, const std::string& expires);
  // Whether `signatureBase64` is a signature of `text` under the key.
  bool VerifyText(const std::string& text, const std::string& signatureBase64) const;

  // Seconds since 1970 of an RFC 3339 UTC time "YYYY-MM-DDTHH:MM:SSZ"; false
  // for any other text.
  static bool ParseExpiry(const std::string& text, std::time_t* when);
  // Whether dotted-number `version` is below `floor`, part by part as
  // numbers (a missing part is 0). A version that is not dotted numbers is
  // below any floor; an empty floor has nothing below it.
  static bool IsBelowVersion(const std::string& version, const std::string& floor);

  // One line for logs.
  static const char* Describe(PackageCheck check);
  // The same for the user, as a text to translate (the Chinese original).
  static const char* UserText(PackageCheck check);

 private:
  bool hasKey_ = false;
  std::shared_ptr<evp_pkey_st> key_;  // null when none or unusable
  std::string minVersion_;
};
