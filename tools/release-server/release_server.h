#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
// (default: this service's address of the package) per channel. With a
// signing key (an Ed25519 private key in PEM) every answer also carries
// "sha256" (the package's, hex) and "signature": base64 of the key's
// signature over "pelora-package-v1\n<sha256>\n<newVer>\n". A channel may
// give "sha256" and "signature" itself (an empty text leaves it out).
class ReleaseServer {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string cert_file, key_file;
    std::string releases_file;
    std::string packages_dir;
    std::string reports_file;
    std::string signing_key_file;  // empty: answers are not signed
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

// The text a release's signature covers.
std::string SignedReleaseText(const std::string& sha256Hex, const std::string& version,
                              const std::string& channel, const std::string& expires);
// Base64 of the Ed25519 signature of `text` with the private key in the PEM
// file; empty when the key is unusable.
std::string SignWithKeyFile(const std::string& keyFile, const std::string& text);

}  // namespace release_server
