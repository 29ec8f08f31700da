// The file calls that the engine makes through platform/, with nothing but
// platform/ itself: these run unchanged on Linux and on Windows.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/disk_space.h"
#include "platform/environment.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/file_name.h"
#include "platform/page_memory.h"
#include "platform/random_bytes.h"
#include "platform/self_path.h"
#include "platform/wide_text.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::TempDirTest;
using FileAccessTest = TempDirTest;

// With O_EXCL a name that is already taken fails with EEXIST, so a file made through these flags
// starts out empty. The errno test opens an existing name with the same flags to get that failure.
constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL;

// The error starts at -1, so the check for 0 also proves that OpenInFolder writes it on success.
// EXPECT does not stop the test, so a caller that goes on using the descriptor checks valid()
// first.
platform::UniqueFd Create(const std::string& path) {
  int error = -1;
  platform::UniqueFd fd = platform::OpenInFolder(path, kCreate, 0600, &error);
  EXPECT_TRUE(fd.valid()) << path << ": " << platform::ErrorText(error);
  EXPECT_EQ(error, 0);
  return fd;
}

// One read from offset 0, cut to the count that came back. Asking for more than the file holds
// therefore shows its exact end: 16 bytes asked of a 4-byte file give a 4-byte string. A failed
// read becomes a marker text that no test expects as content.
std::string ReadAll(int fd, size_t size) {
  std::string bytes(size, '\0');
  const int64_t n = platform::ReadAt(fd, bytes.data(), size, 0);
  return n < 0 ? std::string("<read failed>") : bytes.substr(0, static_cast<size_t>(n));
}

// Gives -1 when the descriptor cannot be identified, so a comparison with a real size fails
// instead of reading an unset identity.
int64_t SizeOf(int fd) {
  platform::FileIdentity identity;
  return platform::IdentifyFile(fd, &identity) == 0 ? identity.size : -1;
}

TEST_F(FileAccessTest, PositionedReadsAndWritesLeaveTheDescriptorsOwnOffset) {
  platform::UniqueFd fd = Create(temp_.Join("f"));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(platform::WriteAll(fd.get(), "head"), 0);
  // 1 MiB, far beyond the four bytes written so far, so the file grows with a gap in the middle.
  const int64_t far = int64_t{1} << 20;
  EXPECT_EQ(platform::WriteAllAt(fd.get(), "end", far), 0);
  // Offset 6 leaves bytes 4 and 5 unwritten. The "+" below lands on 4, and byte 5 stays zero as
  // part of the gap.
  EXPECT_EQ(platform::WriteAllAt(fd.get(), "xy", 6), 0);
  // The plain write goes on where the last plain write ended.
  ASSERT_EQ(platform::WriteAll(fd.get(), "+"), 0);
  // The length 8 is given because the literal holds a zero byte; without it the expected string
  // would end after "head+".
  EXPECT_EQ(ReadAll(fd.get(), 8), std::string("head+\0xy", 8));
  EXPECT_EQ(SizeOf(fd.get()), far + 3);

  char tail[16] = {};
  // Sixteen bytes are asked for and three are left, so a short count at the end of the file is a
  // normal result and not an error.
  EXPECT_EQ(platform::ReadAt(fd.get(), tail, sizeof tail, far), 3);
  EXPECT_EQ(std::string(tail, 3), "end");
  EXPECT_EQ(platform::ReadAt(fd.get(), tail, sizeof tail, far + 3), 0) << "at the end";
  EXPECT_EQ(platform::ReadAt(fd.get(), tail, sizeof tail, far + 100), 0) << "past the end";
}

TEST_F(FileAccessTest, ASecondDescriptorReadsWithoutMovingTheWriter) {
  platform::UniqueFd fd = Create(temp_.Join("f"));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(platform::WriteAll(fd.get(), "abc"), 0);
  // The duplicate comes back as a plain number, -1 on failure, and UniqueFd takes over closing it.
  platform::UniqueFd reader(platform::DuplicateForReading(fd.get()));
  ASSERT_TRUE(reader.valid()) << platform::ErrorText(errno);
  char first[2] = {};
  EXPECT_EQ(platform::ReadAt(reader.get(), first, 2, 0), 2);
  // The read above must not have moved the writer. Had it left the shared offset at 2, this write
  // would give "abdef" instead of "abcdef".
  ASSERT_EQ(platform::WriteAll(fd.get(), "def"), 0);
  EXPECT_EQ(ReadAll(reader.get(), 16), "abcdef");

  platform::FileIdentity a, b;
  ASSERT_EQ(platform::IdentifyFile(fd.get(), &a), 0);
  ASSERT_EQ(platform::IdentifyFile(reader.get(), &b), 0);
  EXPECT_TRUE(a.regular);
  EXPECT_EQ(a.device, b.device);
  EXPECT_EQ(a.file, b.file);
  // The reader was opened for reading only; its sync still covers the data.
  EXPECT_EQ(platform::SyncFileData(reader.get()), 0);
  EXPECT_EQ(platform::SyncFileData(fd.get()), 0);

  platform::UniqueFd other = Create(temp_.Join("g"));
  platform::FileIdentity c;
  ASSERT_EQ(platform::IdentifyFile(other.get(), &c), 0);
  // Two files on one volume share the device number, so only the pair of device and file tells
  // them apart.
  EXPECT_FALSE(c.device == a.device && c.file == a.file);
}

TEST_F(FileAccessTest, SizingCutsExtendsWithZerosAndReservesWithoutChangingTheLength) {
  platform::UniqueFd fd = Create(temp_.Join("f"));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(platform::WriteAll(fd.get(), "0123456789"), 0);
  ASSERT_EQ(platform::ResizeFile(fd.get(), 4), 0);
  EXPECT_EQ(ReadAll(fd.get(), 16), "0123");
  // The four bytes kept from the cut are followed by zeros. The old "45" that once stood at these
  // offsets must not come back.
  ASSERT_EQ(platform::ResizeFile(fd.get(), 6), 0);
  EXPECT_EQ(ReadAll(fd.get(), 16), std::string("0123\0\0", 6));
  const int64_t size = 3 << 20;
  ASSERT_EQ(platform::ResizeFile(fd.get(), size), 0);
  // The length is already 3 MiB here. Reserving gets disk space for that range and must leave the
  // length as it is, which SizeOf checks next.
  EXPECT_EQ(platform::ReserveFileSpace(fd.get(), size), 0);
  EXPECT_EQ(SizeOf(fd.get()), size);
  EXPECT_EQ(platform::ReserveFileSpace(fd.get(), 0), 0);
  EXPECT_NE(platform::ResizeFile(-1, 1), 0);
}

TEST_F(FileAccessTest, StreamsSeekPastFourGibibytes) {
  platform::UniqueFd fd = Create(temp_.Join("f"));
  ASSERT_TRUE(fd.valid());
  // "rb+" allows reading and writing without emptying the file. On success OpenStream takes the
  // descriptor out of fd, so from here on fclose is what closes it.
  FILE* stream = platform::OpenStream(fd, "rb+");
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(fd.valid()) << "the stream owns the descriptor";
  EXPECT_GE(platform::StreamDescriptor(stream), 0);
  // 5 GiB + 7 is 5368709127, which does not fit in 32 bits. An offset cut to 32 bits would come
  // back as 1073741831.
  const int64_t far = (int64_t{5} << 30) + 7;
  ASSERT_EQ(platform::SeekStream(stream, far, SEEK_SET), 0);
  EXPECT_EQ(platform::StreamPosition(stream), far);
  // Seeking past the end writes nothing, so the file is still empty and its end is position 0.
  ASSERT_EQ(platform::SeekStream(stream, 0, SEEK_END), 0);
  EXPECT_EQ(platform::StreamPosition(stream), 0);
  EXPECT_EQ(platform::SeekStream(nullptr, 0, SEEK_SET), -1);
  EXPECT_EQ(platform::StreamPosition(nullptr), -1);
  EXPECT_EQ(platform::StreamDescriptor(nullptr), -1);
  std::fclose(stream);
}

// A Chinese folder name and a path well past Windows' old 260-character limit.
TEST_F(FileAccessTest, ChineseNamesAndLongPathsWorkThroughEveryCall) {
  // The length is counted in UTF-8 bytes, and each round of the loop adds 47: a slash, 40 letters
  // and two characters of three bytes. Single names stay short while the whole path grows past the
  // limit.
  std::string folder = temp_.Join("下载 文件夹");
  while (folder.size() < 320) folder += "/" + std::string(40, 'd') + "目录";
  ASSERT_EQ(platform::CreateFolders(folder), 0);
  EXPECT_EQ(platform::CreateFolders(folder), 0) << "an existing folder is fine";
  EXPECT_GT(platform::GetFreeSpaceMB(folder), 0.0f);
  // Neither of the last two folders exists yet, and an answer above zero is still expected for
  // such a path.
  EXPECT_GT(platform::GetFreeSpaceMB(folder + "/not yet/made"), 0.0f);

  const std::string package = folder + "/安装包.exe.quern";
  {
    // The block closes this descriptor before the package is checked by name and moved.
    platform::UniqueFd fd = Create(package);
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(platform::WriteAll(fd.get(), "payload"), 0);
  }
  EXPECT_TRUE(platform::CanReadWrite(package));
  const std::string index = folder + "/安装包.exe.efdindex";
  ASSERT_EQ(platform::ReplaceFileContents(index, "first"), 0);
  // The second call replaces an existing file and goes through a temporary at a fixed name, the
  // index path with ".tmp" added.
  ASSERT_EQ(platform::ReplaceFileContents(index, "second", {".tmp"}), 0);
  const std::string target = folder + "/安装包.exe";
  ASSERT_EQ(platform::MoveFileOver(package, target), 0);
  EXPECT_FALSE(platform::CanReadWrite(package));

  int error = 0;
  platform::UniqueFd moved = platform::OpenInFolder(target, O_RDONLY, 0, &error);
  ASSERT_TRUE(moved.valid()) << platform::ErrorText(error);
  EXPECT_EQ(ReadAll(moved.get(), 64), "payload");
  EXPECT_EQ(platform::CheckOwnPlainFile(moved.get()), 0);
  platform::UniqueFd replaced = platform::OpenInFolder(index, O_RDONLY, 0, &error);
  ASSERT_TRUE(replaced.valid()) << platform::ErrorText(error);
  EXPECT_EQ(ReadAll(replaced.get(), 64), "second");
  // On Windows a removed file can keep its name until its last handle closes. Both descriptors are
  // closed first, so that the second removal of the target can expect ENOENT.
  replaced.reset();
  moved.reset();

  EXPECT_EQ(platform::RemoveFile(target), 0);
  EXPECT_EQ(platform::RemoveFile(index), 0);
  EXPECT_EQ(platform::RemoveFile(target), ENOENT);
}

TEST_F(FileAccessTest, FailuresComeBackAsErrnoValues) {
  ASSERT_TRUE(Create(temp_.Join("exists")).valid());
  struct Case {
    const char* what;
    // Holds an errno value, or just 1 for the rows that compare the result with 0 and so accept
    // whatever error the system gives.
    int error;
    int expected;
  };
  // OpenInFolder reports through a pointer, so these three calls run before the table and leave
  // their errors here. The descriptors they return are dropped at once.
  int open_missing = 0, open_existing = 0, open_empty = 0;
  platform::OpenInFolder(temp_.Join("no/such/file"), O_RDONLY, 0, &open_missing);
  platform::OpenInFolder(temp_.Join("exists"), kCreate, 0600, &open_existing);
  platform::OpenInFolder("", O_RDONLY, 0, &open_empty);
  const Case cases[] = {
      {"open in a missing folder", open_missing, ENOENT},
      {"exclusive create over a file", open_existing, EEXIST},
      {"open of an empty path", open_empty, ENOENT},
      {"remove a missing file", platform::RemoveFile(temp_.Join("missing")), ENOENT},
      {"remove an empty path", platform::RemoveFile(""), ENOENT},
      {"move a missing file", platform::MoveFileOver(temp_.Join("missing"), temp_.Join("to")),
       ENOENT},
      {"move from an empty path", platform::MoveFileOver("", temp_.Join("to")), ENOENT},
      {"folders through a file", platform::CreateFolders(temp_.Join("exists/sub")) != 0, 1},
      {"folders of an empty path", platform::CreateFolders(""), ENOENT},
      {"sync a closed descriptor", platform::SyncFileData(-1) != 0, 1},
      {"identify a closed descriptor", platform::IdentifyFile(-1, nullptr) != 0, 1},
  };
  // The row's text is printed on a mismatch, since the numbers alone would not tell which call
  // failed.
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected) << c.what;
  EXPECT_FALSE(platform::CanReadWrite(temp_.Join("missing")));
  EXPECT_FALSE(platform::CanReadWrite(""));
  EXPECT_EQ(platform::DuplicateForReading(-1), -1);
  char byte;
  EXPECT_EQ(platform::ReadAt(-1, &byte, 1, 0), -1);
  EXPECT_FALSE(platform::ErrorText(ENOENT).empty());
}

TEST(WideTextTest, RoundTripsEveryPlaneAndRefusesBrokenText) {
  const std::string utf8 =
      "Setup 下载 ü \xF0\x9F\x98\x80";  // U+1F600 needs a surrogate pair on Windows
  const std::wstring wide = platform::Utf8ToWide(utf8);
  ASSERT_FALSE(wide.empty());
  EXPECT_EQ(platform::WideToUtf8(wide), utf8);
  // The six ASCII characters take one unit each whatever the width of wchar_t, so index 6 is the
  // first Chinese character on both systems.
  EXPECT_EQ(wide.substr(0, 6), L"Setup ");
  EXPECT_EQ(wide[6], L'\u4E0B');

  // In order: an overlong form of zero, an encoded surrogate, a three-byte character cut after two
  // bytes, a byte that UTF-8 never uses, and a continuation byte with no lead.
  const char* broken_utf8[] = {"\xC0\x80", "\xED\xA0\x80", "abc\xE4\xB8", "\xFF", "\x80x"};
  for (const char* text : broken_utf8) EXPECT_TRUE(platform::Utf8ToWide(text).empty()) << text;
  // A high surrogate must be followed by a low one, and here an ordinary letter follows. The final
  // 0 ends the string.
  const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_TRUE(platform::WideToUtf8(lone_surrogate).empty());
  // Empty input gives an empty result too, so a caller that must tell refusal from emptiness has
  // to look at the input.
  EXPECT_TRUE(platform::WideToUtf8(L"").empty());
  EXPECT_TRUE(platform::Utf8ToWide("").empty());
}

TEST(FileNameTest, NamesThatCannotStandAloneInAFolderAreRefused) {
  // "..a" shows that leading dots alone do no harm. The name with a zero byte is built with its
  // length, 3; as a bare literal it would shrink to "a" and pass as plain.
  const std::pair<std::string, bool> cases[] = {
      {"setup.exe", true},
      {"安装包 1.0.exe", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"..a", true},
      {std::string("a\0b", 3), false},
      {"archive.tar.gz", true},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(platform::IsPlainFileName(name), plain) << name;
}

TEST(SystemFactsTest, RandomBytesSelfPathPagesAndEnvironment) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(platform::FillRandomBytes(a, sizeof a));
  ASSERT_TRUE(platform::FillRandomBytes(b, sizeof b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), sizeof a),
            std::string(reinterpret_cast<char*>(b), sizeof b));
  // A request for no bytes counts as success.
  EXPECT_TRUE(platform::FillRandomBytes(a, 0));

  const std::string self = platform::SelfExecutablePath();
  ASSERT_FALSE(self.empty());
  int error = 0;
  platform::UniqueFd fd = platform::OpenInFolder(self, O_RDONLY, 0, &error);
  EXPECT_TRUE(fd.valid()) << self << ": " << platform::ErrorText(error);
  // SizeOf gives -1 for a descriptor that did not open, so this fails in that case as well.
  EXPECT_GT(SizeOf(fd.get()), 0);

  const size_t size = 3 << 20;
  auto* pages = static_cast<unsigned char*>(platform::AllocatePages(size));
  ASSERT_NE(pages, nullptr);
  // The bitwise or is zero only if both the first and the last byte are zero.
  EXPECT_EQ(pages[0] | pages[size - 1], 0) << "fresh pages are zero";
  pages[size - 1] = 1;
  // The size passed here is the one that was allocated; FreePages takes it as an argument next to
  // the pointer.
  platform::FreePages(pages, size);
  // Null is also the answer to a request for zero bytes, not just to a failed allocation.
  EXPECT_EQ(platform::AllocatePages(0), nullptr);

  const std::string name = "PELORA_PLATFORM_TEST_VALUE";
  ASSERT_EQ(platform::SetEnvironment(name, "Z:/下载/ca.pem"), 0);
  // The fallback text keeps a variable that is missing apart from one that is set to something
  // else.
  EXPECT_EQ(platform::GetEnvironment(name).value_or("<unset>"), "Z:/下载/ca.pem");
  EXPECT_FALSE(platform::GetEnvironment("PELORA_PLATFORM_TEST_NEVER_SET").has_value());
}

// Takes a new list on each call, so it sees changes made since the last one. The name must match
// in full.
bool Listed(const std::string& name) {
  const std::vector<std::string> names = platform::EnvironmentNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(SystemFactsTest, EnvironmentNamesListWhatIsSetAndUnsetRemovesIt) {
  const std::string name = "PELORA_PLATFORM_TEST_LISTED";
  ASSERT_EQ(platform::SetEnvironment(name, "安装 目录"), 0);
  EXPECT_TRUE(Listed(name));
  for (const std::string& listed : platform::EnvironmentNames()) {
    // Names only: no value, and none of Windows' per-drive "=C:" entries.
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(listed.find('='), std::string::npos) << listed;
  }
  ASSERT_EQ(platform::UnsetEnvironment(name), 0);
  EXPECT_FALSE(platform::GetEnvironment(name).has_value());
  EXPECT_FALSE(Listed(name));
  // Unsetting what is not set is no failure.
  EXPECT_EQ(platform::UnsetEnvironment(name), 0);
}

TEST(SystemFactsTest, TheProgramsOwnNameIsTheLastPartOfItsPath) {
  const std::string path = platform::SelfExecutablePath();
  const std::string name = platform::SelfExecutableName();
  ASSERT_FALSE(name.empty());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // leaves room for an ending such as ".exe".
  EXPECT_EQ(name.rfind("platform_installer_tests", 0), 0u) << name;
  // Guards the subtractions below: sizes are unsigned, and a name as long as the path would make
  // the last index wrap around.
  ASSERT_GT(path.size(), name.size());
  EXPECT_EQ(path.substr(path.size() - name.size()), name);
  // Without this check the name could be a mere tail of the real one, as "tool" is of
  // "/bin/mytool".
  EXPECT_TRUE(platform::IsPathSeparator(path[path.size() - name.size() - 1])) << path;
}

TEST_F(FileAccessTest, NamesExistWhateverTheyNameAndFoldersTakeLongNames) {
  const std::string file = temp_.Join("下载.bin");
  // The returned descriptor is a temporary and closes at the end of this statement; the file
  // stays.
  Create(file);
  EXPECT_TRUE(platform::NameExists(file));
  EXPECT_TRUE(platform::NameExists(temp_.path()));
  EXPECT_FALSE(platform::NameExists(temp_.Join("missing")));
  // A missing parent folder also means that the name does not exist.
  EXPECT_FALSE(platform::NameExists(temp_.Join("missing") + "/below"));
  // Every file system the installer meets takes names of 255 characters.
  EXPECT_GE(platform::MaxFileNameLength(temp_.path()), 255u);
  EXPECT_GE(platform::MaxFileNameLength(file), 255u) << "a file's own volume";
  EXPECT_TRUE(platform::IsPathSeparator('/'));
  EXPECT_TRUE(platform::IsPathSeparator(platform::PathSeparator()));
  EXPECT_FALSE(platform::IsPathSeparator(':'));
}

}  // namespace
