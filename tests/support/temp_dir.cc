/*
 * Gives tests a private folder that cleans up after itself, plus small helpers to write, read and
 * probe files. The random helpers turn a seeded 64-bit generator into bytes, lowest byte first, so
 * a file from WriteRandomFile can be compared with RandomBytes of the same size and seed. Failures
 * come back as false or an empty string, except in the TempDir constructor, which records a test
 * failure.
 */
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace test_support {

TempDir::TempDir() {
  // An empty TMPDIR counts as unset.
  const char* env = std::getenv("TMPDIR");
  std::error_code ec;
  // Absolute and with forward slashes on every platform ("Z:/tmp/..." under
  // Wine), so that Join works the same everywhere.
  const std::string base =
      std::filesystem::absolute(env && *env ? env : "/tmp", ec).generic_string();
  std::random_device seed;
  std::mt19937_64 gen(seed());
  const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // create_directory fails on a name that exists: the folder is ours alone.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::string name = "pelora-test-";
    // sizeof counts the terminating zero, hence the - 1: 36 characters to pick from. None is a
    // dash, so the part after the last dash is the whole random part, which SquidProxy::Start
    // relies on.
    for (int i = 0; i < 8; ++i) name += kLetters[gen() % (sizeof kLetters - 1)];
    if (std::filesystem::create_directory(base + "/" + name, ec)) {
      path_ = base + "/" + name;
      // Replacing the mode gives 0700 whatever the umask was.
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
    }
  }
  if (path_.empty()) ADD_FAILURE() << "cannot make a temporary folder under " << base;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write access first: tests make folders read-only on purpose.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder only on the next increment, so the folder is readable again by
    // then.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(const std::string& name) const {
  return path_ + "/" + name;
}

std::string RandomBytes(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  std::mt19937_64 gen(seed);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t v = gen();
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  // The last 0 to 7 bytes come from one more draw: size 10 takes eight bytes from the first value
  // and two from the second.
  uint64_t v = gen();
  for (; i < size; ++i, v >>= 8) out[i] = static_cast<char>(v);
  return out;
}

bool WriteRandomFile(const std::string& path, uint64_t size, uint64_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::mt19937_64 gen(seed);
  // The block size must stay a multiple of 8, or a draw would be split at a block's end and the
  // bytes would no longer match RandomBytes.
  std::string block(1 << 20, '\0');
  uint64_t left = size;
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    for (size_t i = 0; i < n; i += 8) {
      uint64_t v = gen();
      for (size_t k = 0; k < 8 && i + k < n; ++k) block[i + k] = static_cast<char>(v >> (8 * k));
    }
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  // Flushing here brings out a late write error, such as a full disk, that the destructor would
  // swallow.
  return static_cast<bool>(out.flush());
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // On a stream that failed to open this writes nothing and the result below is false, so no
  // separate check is needed.
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out.flush());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace test_support
