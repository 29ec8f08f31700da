// Times the engine's file hashers on one file: hash_bench FILE [md5|sha1|sha256|crc32]...
// Prints one line per algorithm: name, digest, seconds (best of --runs N, default 1).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file_hash.h"
#include "engine/hash/crc32.h"
#include "engine/hash/md5.h"
#include "engine/hash/sha1.h"
#include "engine/hash/sha256.h"
#include "engine/result.h"

namespace {

using FileHasher = quern::Result (*)(const std::string&, const quern::Options*, std::string&);

// Names match exactly and in lower case; "MD5" gives nullptr, which main reports as unknown.
FileHasher HasherFor(const std::string& name) {
  if (name == "md5") return quern::FileMD5;
  if (name == "sha1") return quern::FileSHA1;
  if (name == "sha256") return quern::FileSHA256;
  if (name == "crc32") return quern::FileCRC32;
  return nullptr;
}

}  // namespace

// Exits with 2 for bad arguments, 1 when a hash fails and 0 otherwise.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int runs = 1;
  std::string file;
  std::vector<std::string> algorithms;
  for (size_t i = 0; i < args.size(); ++i) {
    // The option may stand anywhere, but as the last argument it has no value and is taken as a
    // file or algorithm name. A value that is not a number becomes 0 in atoi and ends in the usage
    // text.
    if (args[i] == "--runs" && i + 1 < args.size()) {
      runs = std::atoi(args[++i].c_str());
    } else if (file.empty()) {
      file = args[i];
    } else {
      algorithms.push_back(args[i]);
    }
  }
  if (file.empty() || runs < 1) {
    std::fprintf(stderr, "usage: hash_bench [--runs N] FILE [md5|sha1|sha256|crc32]...\n");
    return 2;
  }
  if (algorithms.empty()) algorithms = {"md5", "sha256"};
  // Each name is resolved only on its turn, so the algorithms before an unknown one have already
  // been timed and printed.
  for (const std::string& name : algorithms) {
    const FileHasher hasher = HasherFor(name);
    if (hasher == nullptr) {
      std::fprintf(stderr, "unknown algorithm: %s\n", name.c_str());
      return 2;
    }
    double best = 0;
    std::string digest;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const quern::Result result = hasher(file, nullptr, digest);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (result != quern::SUCCESSED) {
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), quern::GetResultString(result));
        return 1;
      }
      // The first run seeds best, since its initial 0 would beat any time. Runs of 0.120, 0.080
      // and 0.095 seconds print 0.080.
      if (run == 0 || took.count() < best) best = took.count();
    }
    std::printf("%s %s %.3f\n", name.c_str(), digest.c_str(), best);
  }
  return 0;
}
