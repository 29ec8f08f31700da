#pragma once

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
  kBadSignature,  // not a signature of this package and version under the key
  kUnreadable,    // the package file could not be read
  kCanceled,      // the shutdown stopped the hashing
};

// The release's authenticity: with the maker's Ed25519 public key set, a
// package runs only with a valid signature over
//   "pelora-package-v1\n" + <lower-case hex SHA-256 of the package> + "\n" + <newVer> + "\n"
// (base64 in "data"."signature"). Without a key it must still match a
// digest: "sha256" when given, else the MD5 "etag". The file is hashed
// through an open descriptor, the one the setup is later started from.
class PackageSignature {
 public:
  // The key of PELORA_PACKAGE_KEY (the path of a PEM file) when that is set
  // and not empty, else the key built in with the CMake setting of that name
  // (possibly none).
  static PackageSignature FromSettings();

  // A key from PEM text; empty text: no key. Text that is not an Ed25519
  // public key still counts as a key set, one that no package passes.
  explicit PackageSignature(const std::string& pem);

  bool HasKey() const { return hasKey_; }

  // Whether the answer carries what the check will need (kPassed), so that a
  // download that could never pass does not start.
  PackageCheck CheckAnswer(const VersionOutcome& answer) const;
  // Hashes the open file and checks it against the answer. A set stop event
  // of `stop` (may be null) ends the hashing with kCanceled.
  PackageCheck CheckFile(int fd, const VersionOutcome& answer, const quern::Options* stop) const;

  // The digest CheckFile compares for this answer, for the download to
  // check while the file is written: SHA-256 with a key or a sha256 in the
  // answer, else MD5. `hex` is empty when the answer names none.
  struct Digest {
    bool sha256 = false;
    std::string hex;
  };
  Digest DigestToCheck(const VersionOutcome& answer) const;
  // CheckFile for a file whose digest was already found equal to
  // DigestToCheck(answer) by the download: only the signature is left.
  PackageCheck CheckCheckedFile(const VersionOutcome& answer) const;

  // The text the maker signs.
  static std::string SignedText(const std::string& sha256Hex, const std::string& version);
  // Whether `signatureBase64` is a signature of `text` under the key.
  bool VerifyText(const std::string& text, const std::string& signatureBase64) const;

  // One line for logs and silent mode.
  static const char* Describe(PackageCheck check);

 private:
  bool hasKey_ = false;
  std::shared_ptr<evp_pkey_st> key_;  // null when none or unusable
};
