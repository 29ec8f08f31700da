#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace release_server {

// The local release service of the demo and the end-to-end tests, over HTTPS
// on loopback:
//   GET  /api/version?channel=C  the release of channel C from the releases file
//   POST /api/collect            each report appended as one JSON line
//   GET  /packages/<name>        the package folder, with byte ranges
// The releases file is read again for every lookup, so it may change while
// the service runs. Its form:
//   {"channels": {"master": {"package": "demo-setup", "newVer": "1.0.0"}}}
// with optional "etag" (default: the package's MD5) and "download_url"
// (default: this service's address of the package) per channel. A signed
// channel (SignReleases, done offline by the maker) carries "sha256",
// "expires" and "signature", served as they stand: the service holds no key.
// Only for the demo, a signing key (an Ed25519 private key in PEM) signs
// unsigned channels on the fly, valid for kOnTheFlyValidity. An empty text
// leaves a field out.
class ReleaseServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string cert_file, key_file;
    std::string releases_file;
    std::string packages_dir;
    std::string reports_file;
    std::string signing_key_file;  // empty: unsigned channels stay unsigned
    uint64_t rate = 0;             // package bytes per second per request, 0 = unlimited
    bool verbose = false;
  };

  explicit ReleaseServer(Options options);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // Binds the port; false (with the reason in *error) when the certificate,
  // the signing key or the port is unusable.
  bool Bind(std::string* error);
  int port() const { return port_; }
  std::string BaseUrl() const;  // "https://host:port"

  // Serves until Stop; call after Bind.
  bool Serve();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// The MD5 of a file as 32 lower-case hex digits; empty when unreadable.
std::string FileMd5(const std::string& path);
// The SHA-256 of a file as 64 lower-case hex digits; empty when unreadable.
std::string FileSha256(const std::string& path);

// How long an answer signed on the fly stays valid.
inline constexpr std::time_t kOnTheFlyValidity = 7 * 24 * 3600;

// The text a release's signature covers:
//   "pelora-package-v2\n<sha256>\n<newVer>\n<channel>\n<expires>\n"
std::string SignedReleaseText(const std::string& sha256Hex, const std::string& version,
                              const std::string& channel, const std::string& expires);
// `when` as an RFC 3339 UTC time, "2026-12-22T00:00:00Z".
std::string Rfc3339Utc(std::time_t when);

// The maker's offline step: for each channel of the releases file (those in
// `channels`, or all when it is empty) takes the package's SHA-256 from the
// packages folder and writes "sha256", "expires" and "signature" (over
// SignedReleaseText) into the channel, with the private key in `keyFile`.
// The file is replaced whole. False, with the reason in *error and the
// file unchanged, when the file, the key, a package or a named channel is
// missing. `signed_channels` receives the channels signed.
bool SignReleases(const std::string& releasesFile, const std::string& packagesDir,
                  const std::string& keyFile, const std::string& expires,
                  const std::vector<std::string>& channels,
                  std::vector<std::string>* signed_channels, std::string* error);
// Base64 of the Ed25519 signature of `text` with the private key in the PEM
// file; empty when the key is unusable.
std::string SignWithKeyFile(const std::string& keyFile, const std::string& text);

}  // namespace release_server
