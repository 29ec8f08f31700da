/*
 * Serves release lookups, report collection and package downloads over HTTPS, and signs the
 * entries of a releases file offline. Both ways of signing, SignReleases on the file and
 * VersionAnswer on the fly, build their text with SignedReleaseText and use the same key loader.
 * Bind has to succeed before Serve: it creates the server, loads the optional key, registers the
 * handlers and takes the port. The handlers then share one Impl, where one mutex guards the digest
 * cache and another the reports file. The releases file is read anew for each lookup, so a newly
 * signed one takes effect without a restart.
 */
#include "tools/release-server/release_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "common/percent_encode.h"

namespace release_server {

namespace {

using nlohmann::json;

constexpr size_t kChunkSize = 16384;

// A package name from a request path: one plain file name in the folder.
bool IsPlainName(const std::string& name) {
  // "." and ".." contain no slash and need their own tests. A NUL would end the path early once it
  // is passed on as a C string, so the file opened would differ from the name checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

namespace {

// Lower-case hex digest of the file, read in blocks of 64 KiB so that its size does not matter for
// memory. An empty result means failure; an empty file still has a digest of full length.
std::string FileDigest(const std::string& path, const EVP_MD* type) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), type, nullptr) != 1) return {};
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail state, yet its bytes count. gcount
    // gives their number before the loop condition sees the state.
    std::streamsize n = in.gcount();
    if (n > 0) EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n));
  }
  // Reaching the end sets eof and fail but not bad, so this catches real read errors only; without
  // it a partly read file would get a digest.
  if (in.bad()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return {};
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Null when the file cannot be opened, holds no readable private key or holds a key of another
// type. Callers need to test only for null.
PrivateKey LoadSigningKey(const std::string& file) {
  PrivateKey key(nullptr, EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), BIO_free);
  if (!bio) return key;
  key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // Sign relies on this type: its buffer has the 64 bytes of an Ed25519 signature, and it names no
  // digest.
  if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) key.reset();
  return key;
}

// Base64 of the Ed25519 signature over text, or an empty string on failure.
std::string Sign(EVP_PKEY* key, const std::string& text) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t size = sizeof signature;
  // Ed25519 hashes internally, so the digest argument stays null and the whole text goes through
  // the one-shot EVP_DigestSign instead of update calls.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), signature, &size,
                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1) {
    return {};
  }
  // EVP_EncodeBlock also writes a closing NUL, hence the + 1: 64 bytes need 4 * ((64 + 2) / 3) + 1
  // = 89. It returns 88, the length without the NUL, and the resize drops that byte.
  std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), signature,
                                static_cast<int>(size));
  encoded.resize(static_cast<size_t>(n));
  return encoded;
}

}  // namespace

std::string FileMd5(const std::string& path) {
  return FileDigest(path, EVP_md5());
}

std::string FileSha256(const std::string& path) {
  return FileDigest(path, EVP_sha256());
}

// The exact bytes that get signed. A verifier has to rebuild them, so a change in order, prefix or
// line ends invalidates existing signatures. Channel and expiry are part of the text, so a
// signature does not carry over to another channel or a later date.
std::string SignedReleaseText(const std::string& sha256_hex, const std::string& version,
                              const std::string& channel, const std::string& expires) {
  return "pelora-package-v2\n" + sha256_hex + "\n" + version + "\n" + channel + "\n" + expires +
         "\n";
}

// Time 0 gives "1970-01-01T00:00:00Z". The reentrant gmtime_r matters because request handlers may
// call this from several threads at once.
std::string Rfc3339Utc(std::time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// All or nothing: entries change only in memory until every chosen channel is signed, and the
// rename at the end publishes them together. On failure the releases file stays as it was and
// signed_channels is not written. Both output pointers may be null.
bool SignReleases(const std::string& releases_file, const std::string& packages_dir,
                  const std::string& key_file, const std::string& expires,
                  const std::vector<std::string>& channels,
                  std::vector<std::string>* signed_channels, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  PrivateKey key = LoadSigningKey(key_file);
  if (!key) return fail("no Ed25519 private key in " + key_file);
  json releases;
  {
    std::ifstream in(releases_file);
    if (!in) return fail("cannot read " + releases_file);
    // The false turns off exceptions; a syntax error gives a discarded value, tested below.
    releases = json::parse(in, nullptr, false);
  }
  if (releases.is_discarded() || !releases.is_object() || !releases.contains("channels") ||
      !releases["channels"].is_object()) {
    return fail(releases_file + " holds no \"channels\" object");
  }
  // A reference, so the fields set in the loop land in the document that is written out.
  json& all = releases["channels"];
  // Unknown names are refused before any package is hashed.
  for (const std::string& name : channels) {
    if (!all.contains(name)) return fail("no channel \"" + name + "\" in " + releases_file);
  }
  std::vector<std::string> done;
  for (auto& [name, release] : all.items()) {
    // The loop runs over the file's channels rather than the requested names, so a name given
    // twice is signed once.
    if (!channels.empty() && std::find(channels.begin(), channels.end(), name) == channels.end()) {
      continue;
    }
    if (!release.is_object()) return fail("channel \"" + name + "\" is not an object");
    const std::string package = release.value("package", "");
    if (!IsPlainName(package)) return fail("channel \"" + name + "\" names no package file");
    // The digest comes from the package on disk; a "sha256" already in the entry is replaced, as
    // are the old expiry and signature.
    const std::string sha256 = FileSha256(packages_dir + "/" + package);
    if (sha256.empty()) return fail("cannot read the package " + packages_dir + "/" + package);
    const std::string signature =
        Sign(key.get(), SignedReleaseText(sha256, release.value("newVer", ""), name, expires));
    if (signature.empty()) return fail("signing failed");
    release["sha256"] = sha256;
    release["expires"] = expires;
    release["signature"] = signature;
    done.push_back(name);
  }
  // Written aside and renamed: the service never reads half a file.
  const std::string partial = releases_file + ".part";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << releases.dump(2) << '\n';
    // Flushing before the rename brings a write error, such as a full disk, to light while the old
    // file is still in place.
    if (!out.flush()) return fail("cannot write " + partial);
  }
  if (std::rename(partial.c_str(), releases_file.c_str()) != 0) {
    std::remove(partial.c_str());
    return fail("cannot replace " + releases_file);
  }
  if (signed_channels != nullptr) *signed_channels = done;
  return true;
}

// Loads the key on each call; empty both when the key cannot be used and when signing fails.
std::string SignWithKeyFile(const std::string& key_file, const std::string& text) {
  PrivateKey key = LoadSigningKey(key_file);
  return key ? Sign(key.get(), text) : std::string();
}

// A package's digests, kept while the file on disk is the one they were taken of.
struct PackageDigests {
  dev_t device = 0;
  ino_t inode = 0;
  // No real file has size -1, so a default entry matches nothing.
  off_t size = -1;
  timespec changed{};
  std::string md5;
  std::string sha256;

  // The inode tells a file renamed into place from the old one. The status change time also moves
  // on an edit that keeps the size, and cannot be set back the way a modification time can.
  bool Matches(const struct stat& st) const {
    return device == st.st_dev && inode == st.st_ino && size == st.st_size &&
           changed.tv_sec == st.st_ctim.tv_sec && changed.tv_nsec == st.st_ctim.tv_nsec;
  }
};

// The handlers hold references to this object, which stays at one address behind impl_. Options,
// key and base_url are set before serving starts and only read afterwards, so they need no lock.
struct ReleaseServer::Impl {
  Options options;
  PrivateKey signing_key{nullptr, EVP_PKEY_free};
  std::unique_ptr<httplib::SSLServer> server;
  std::mutex reports_mutex;
  std::string base_url;
  std::mutex digests_mutex;
  std::map<std::string, PackageDigests> digests;

  // Hashing a large package on every lookup would make each answer wait for
  // it; the digests are taken again only once the file has changed.
  PackageDigests Digests(const std::string& path) {
    struct stat before {};
    // A missing package yields empty digests, not an error.
    if (::stat(path.c_str(), &before) != 0) return {};
    {
      std::lock_guard<std::mutex> lock(digests_mutex);
      const auto found = digests.find(path);
      if (found != digests.end() && found->second.Matches(before)) return found->second;
    }
    // Hashing runs outside the lock so that lookups of cached packages need not wait. Two first
    // lookups of one file may therefore both hash it, and the later one simply stores its entry
    // again.
    PackageDigests fresh;
    fresh.md5 = FileMd5(path);
    fresh.sha256 = FileSha256(path);
    struct stat after {};
    // The second stat proves that both digests belong to one state of the file: they are cached
    // only if it equals the first.
    if (::stat(path.c_str(), &after) != 0) return {};
    fresh.device = after.st_dev;
    fresh.inode = after.st_ino;
    fresh.size = after.st_size;
    fresh.changed = after.st_ctim;
    // Changed while hashed: answer with what was read, remember nothing.
    if (!fresh.Matches(before)) return fresh;
    std::lock_guard<std::mutex> lock(digests_mutex);
    digests[path] = fresh;
    return fresh;
  }

  // Builds the JSON answer for one channel. Failures are told by status_code in the body: 1500 for
  // an unreadable releases file, 1004 for a channel without an entry, 1000 for success.
  json VersionAnswer(const std::string& channel) {
    json releases;
    {
      std::ifstream in(options.releases_file);
      releases = json::parse(in, nullptr, false);
    }
    if (releases.is_discarded() || !releases.is_object()) {
      return {{"status_code", 1500}, {"message", "releases file unreadable"}};
    }
    const json& channels = releases.value("channels", json::object());
    if (!channels.is_object() || !channels.contains(channel) || !channels[channel].is_object()) {
      return {{"status_code", 1004}, {"message", "no release for this channel"}};
    }
    const json& release = channels[channel];
    std::string package = release.value("package", "");
    std::string url = release.value("download_url", "");
    // A download_url in the entry wins; otherwise the link points at this server's own package
    // route.
    if (url.empty() && !package.empty()) url = base_url + "/packages/" + PercentEncode(package);
    const PackageDigests digest = Digests(options.packages_dir + "/" + package);
    // An "etag" in the entry is used even when it is empty; only its absence brings in the MD5.
    std::string etag = release.contains("etag") ? release.value("etag", "") : digest.md5;
    const std::string version = release.value("newVer", "");
    json data = {{"download_url", url}, {"etag", etag}, {"newVer", version}};
    std::string sha256, signature, expires;
    // The demo's key signs only what the maker did not sign.
    if (signing_key && !release.contains("signature")) {
      sha256 = digest.sha256;
      expires = Rfc3339Utc(std::time(nullptr) + kOnTheFlyValidity);
      if (!sha256.empty()) {
        signature = Sign(signing_key.get(), SignedReleaseText(sha256, version, channel, expires));
      }
    }
    // An entry written by SignReleases carries all three fields and skipped the block above, so
    // the signature goes out with exactly the digest and expiry it covers.
    if (release.contains("sha256")) sha256 = release.value("sha256", "");
    if (release.contains("signature")) signature = release.value("signature", "");
    if (release.contains("expires")) expires = release.value("expires", "");
    // Fields without a value are left out rather than sent as empty strings.
    if (!expires.empty()) data["expires"] = expires;
    if (!sha256.empty()) data["sha256"] = sha256;
    if (!signature.empty()) data["signature"] = signature;
    return {{"status_code", 1000}, {"data", data}};
  }

  void AppendReport(const httplib::Request& request) {
    json headers = json::object();
    for (const auto& [name, value] : request.headers) {
      // httplib adds these itself; they are not the client's.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      headers[name] = value;
    }
    // A body that is not JSON is stored as a plain string. raw_body keeps the text as received,
    // since parsing and dumping can change spacing and key order.
    json body = json::parse(request.body, nullptr, false);
    json line = {{"time", static_cast<int64_t>(std::time(nullptr))},
                 {"headers", headers},
                 {"body", body.is_discarded() ? json(request.body) : body},
                 {"raw_body", request.body}};
    // Taken only after the parsing, and held until out is gone: out is declared later, so it is
    // closed and flushed before the mutex is released. Lines from parallel requests thus cannot
    // mix.
    std::lock_guard<std::mutex> lock(reports_mutex);
    std::ofstream out(options.reports_file, std::ios::app);
    out << line.dump() << '\n';
  }

  void ServePackage(const httplib::Request& request, httplib::Response& response) {
    std::string name = request.matches[1];
    std::string path = options.packages_dir + "/" + name;
    struct stat info;
    // The name is checked before stat touches the path. The route's pattern already keeps slashes
    // out, but ".." would match it. Folders and other non-regular files get the same 404 as
    // missing ones.
    if (!IsPlainName(name) || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      response.status = 404;
      response.set_content("not found\n", "text/plain");
      return;
    }
    // Shared because the provider below runs after this method has returned and must keep the
    // stream open; the last copy of the lambda closes it.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    uint64_t rate = options.rate;
    response.set_header("Accept-Ranges", "bytes");
    // httplib asks for the requested range piece by piece.
    response.set_content_provider(
        static_cast<size_t>(info.st_size), "application/octet-stream",
        [file, rate](size_t offset, size_t length, httplib::DataSink& sink) {
          // Sending less than length is fine: httplib calls again with the next offset until the
          // range is complete.
          size_t n = std::min(length, kChunkSize);
          std::vector<char> buffer(n);
          // An earlier failed read would otherwise make the seek fail too.
          file->clear();
          file->seekg(static_cast<std::streamoff>(offset));
          file->read(buffer.data(), static_cast<std::streamsize>(n));
          // A short read means the file shrank or failed after its size was announced; returning
          // false breaks off the transfer.
          if (static_cast<size_t>(file->gcount()) != n) return false;
          if (rate > 0) {
            // The pause sets the pace for this response alone, so parallel downloads each get the
            // full rate. At 65536 bytes per second a full piece waits 16384 * 1000000 / 65536 =
            // 250000 microseconds, a quarter of a second.
            std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / rate));
          }
          return sink.write(buffer.data(), n);
        });
  }
};

ReleaseServer::ReleaseServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

ReleaseServer::~ReleaseServer() {
  Stop();
}

// Meaningful only after Bind, which settles port_.
std::string ReleaseServer::BaseUrl() const {
  return "https://" + impl_->options.host + ":" + std::to_string(port_);
}

// On false, error (if not null) says why, and the server must not be used for serving.
bool ReleaseServer::Bind(std::string* error) {
  Impl& impl = *impl_;
  impl.server = std::make_unique<httplib::SSLServer>(impl.options.cert_file.c_str(),
                                                     impl.options.key_file.c_str());
  if (!impl.server->is_valid()) {
    if (error)
      *error = "cannot use the certificate " + impl.options.cert_file + " and key " +
               impl.options.key_file;
    return false;
  }
  // A key that was asked for but cannot be loaded stops the start, rather than leaving channels
  // unsigned without notice.
  if (!impl.options.signing_key_file.empty()) {
    impl.signing_key = LoadSigningKey(impl.options.signing_key_file);
    if (!impl.signing_key) {
      if (error) *error = "no Ed25519 private key in " + impl.options.signing_key_file;
      return false;
    }
  }
  httplib::SSLServer& server = *impl.server;
  server.Get("/api/version", [&impl](const httplib::Request& request, httplib::Response& response) {
    response.set_content(impl.VersionAnswer(request.get_param_value("channel")).dump(),
                         "application/json");
  });
  server.Post("/api/collect",
              [&impl](const httplib::Request& request, httplib::Response& response) {
                impl.AppendReport(request);
                response.set_content(R"({"status_code":1000})", "application/json");
              });
  // The group captures the file name that ServePackage reads as matches[1].
  server.Get(R"(/packages/([^/]+))",
             [&impl](const httplib::Request& request, httplib::Response& response) {
               impl.ServePackage(request, response);
             });
  if (impl.options.verbose) {
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
      std::string range = request.get_header_value("Range");
      std::cerr << "release-server: " << request.method << ' ' << request.target
                << (range.empty() ? "" : " " + range) << " -> " << response.status << '\n';
    });
  }
  if (impl.options.port == 0) {
    port_ = server.bind_to_any_port(impl.options.host);
  } else {
    // Success is mapped to the requested port and failure to -1, so one check covers both ways of
    // binding.
    port_ = server.bind_to_port(impl.options.host, impl.options.port) ? impl.options.port : -1;
  }
  if (port_ <= 0) {
    if (error) *error = "cannot listen on " + impl.options.host;
    return false;
  }
  // Has to follow the binding: with port 0 the real number is known only now, and VersionAnswer
  // builds its links from this.
  impl.base_url = BaseUrl();
  return true;
}

// Blocks while serving; false at once if Bind has not created a server.
bool ReleaseServer::Serve() {
  return impl_->server && impl_->server->listen_after_bind();
}

// Does nothing before Bind. Called both to end Serve from another thread and by the destructor.
void ReleaseServer::Stop() {
  if (impl_->server) impl_->server->stop();
}

}  // namespace release_server
