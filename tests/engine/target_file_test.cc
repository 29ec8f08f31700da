#include "engine/target_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/file_util.h"
#include "engine/index_file.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quern;
using test_support::FileExists;
using test_support::ReadFile;
using test_support::TempDirTest;
using test_support::WriteFile;

class TargetFileTest : public TempDirTest {};

TEST_F(TargetFileTest, CreateWithUnknownSizeEmptiesAnExistingFile) {
  const std::string path = temp_.Join("pkg.exe.quern");
  ASSERT_TRUE(WriteFile(path, "old content"));
  TargetFile file(path);
  ASSERT_TRUE(file.Create(-1));
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(ReadFile(path), "");
}

TEST_F(TargetFileTest, CreateSizesExactlyKeepsOldBytesBelowTheSizeAndMakesFolders) {
  const std::string path = temp_.Join("a/b/c/pkg.quern");
  TargetFile fresh(path);
  ASSERT_TRUE(fresh.Create(1000));
  EXPECT_EQ(fresh.GetSize(), 1000);
  EXPECT_EQ(ReadFile(path), std::string(1000, '\0'));
  fresh.Close();

  ASSERT_TRUE(WriteFile(path, "0123456789"));
  TargetFile shorter(path);
  ASSERT_TRUE(shorter.Create(4));
  EXPECT_EQ(ReadFile(path), "0123");
  shorter.Close();
  TargetFile longer(path);
  ASSERT_TRUE(longer.Create(6));
  EXPECT_EQ(ReadFile(path), std::string("0123\0\0", 6));
}

TEST_F(TargetFileTest, CreateAndOpenRefuseWhileOpenAndLeaveTheStream) {
  const std::string path = temp_.Join("f");
  TargetFile file(path);
  EXPECT_FALSE(file.Open());  // the file must exist
  ASSERT_TRUE(file.Create(8));
  ASSERT_EQ(file.Write(0, "abcd", 4), 4);
  EXPECT_FALSE(file.Create(100));
  EXPECT_FALSE(file.Open());
  EXPECT_EQ(file.position(), 4);
  ASSERT_EQ(file.Write(4, "efgh", 4), 4);
  EXPECT_EQ(ReadFile(path), "abcdefgh");
  file.Close();
  ASSERT_TRUE(file.Open());
  EXPECT_EQ(file.position(), 0);
}

TEST_F(TargetFileTest, WritesLandAtTheirOffsetsAndBadArgumentsChangeNothing) {
  const std::string path = temp_.Join("f");
  TargetFile file(path);
  EXPECT_EQ(file.Write(0, "x", 1), 0);  // closed
  ASSERT_TRUE(file.Create(10));
  EXPECT_EQ(file.Write(6, "WXYZ", 4), 4);
  EXPECT_EQ(file.Write(0, "ab", 2), 2);
  EXPECT_EQ(file.position(), 2);
  EXPECT_EQ(file.Write(-1, "q", 1), 0);
  EXPECT_EQ(file.Write(3, nullptr, 1), 0);
  EXPECT_EQ(file.Write(3, "q", 0), 0);
  EXPECT_EQ(file.position(), 2);
  EXPECT_EQ(ReadFile(path), std::string("ab\0\0\0\0WXYZ", 10));
  // Offsets beyond 4 GiB reach the file whole (sparse on disk).
  const int64_t far = (int64_t{1} << 32) + 5;
  EXPECT_EQ(file.Write(far, "end", 3), 3);
  EXPECT_EQ(file.GetSize(), far + 3);
}

TEST_F(TargetFileTest, SequentialWritesDoNotSeek) {
  // A pipe cannot seek: writes succeed only while no seek is made.
  const std::string path = temp_.Join("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  TargetFile file(path);
  ASSERT_TRUE(file.Open());  // read-write, so it opens without a reader
  EXPECT_EQ(file.Write(0, "hello", 5), 5);
  EXPECT_EQ(file.Write(5, " world", 6), 6);
  EXPECT_EQ(file.position(), 11);
  EXPECT_EQ(file.Write(100, "x", 1), 0);  // needs a seek, which fails
  EXPECT_EQ(file.position(), 11);
}

TEST_F(TargetFileTest, AWriteWhoseFlushFailsReportsNothingWritten) {
  // Every write to /dev/full fails with "no space" once the stream flushes:
  // bytes that only reached the stream's buffer must not count as written.
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TargetFile file("/dev/full");
  ASSERT_TRUE(file.Open());
  EXPECT_EQ(file.Write(0, "abc", 3), 0);
  EXPECT_EQ(file.Write(0, "abc", 3), 0);  // the stream stays usable, still failing
}

TEST_F(TargetFileTest, GetSizeLeavesTheStreamAtThePosition) {
  const std::string path = temp_.Join("f");
  TargetFile file(path);
  EXPECT_EQ(file.GetSize(), -1);  // closed, no file
  ASSERT_TRUE(file.Create(20));
  ASSERT_EQ(file.Write(0, "abc", 3), 3);
  EXPECT_EQ(file.GetSize(), 20);
  ASSERT_EQ(file.Write(3, "def", 3), 3);
  EXPECT_EQ(ReadFile(path).substr(0, 7), std::string("abcdef\0", 7));
  file.Close();
  EXPECT_EQ(file.GetSize(), 20);
}

TEST_F(TargetFileTest, RenameReplacesTheTargetAndLeavesTheObjectClosedWithItsPath) {
  const std::string tmp = temp_.Join("pkg.exe.quern");
  const std::string target = temp_.Join("pkg.exe");
  ASSERT_TRUE(WriteFile(target, "an older, longer package"));
  TargetFile file(tmp);
  ASSERT_TRUE(file.Create(3));
  ASSERT_EQ(file.Write(0, "new", 3), 3);
  ASSERT_TRUE(file.Rename(target));
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_FALSE(FileExists(tmp));
  EXPECT_EQ(file.GetPath(), tmp);
  EXPECT_EQ(file.Write(3, "x", 1), 0);  // closed
  EXPECT_FALSE(file.Rename(target));    // nothing left at the old path
}

TEST_F(TargetFileTest, CreateFixedSizeFileReservesTheBlocks) {
  const std::string path = temp_.Join("reserved");
  const int64_t size = 8 * 1024 * 1024;
  ASSERT_TRUE(CreateFixedSizeFile(path, size));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, size);
  EXPECT_GE(static_cast<int64_t>(info.st_blocks) * 512, size);  // not a sparse file
  ASSERT_TRUE(CreateFixedSizeFile(path, 0));
  EXPECT_EQ(GetFileSize(path), 0);
}

TEST_F(TargetFileTest, CreateFixedSizeFileFailsWhereNoFileCanBe) {
  ASSERT_TRUE(WriteFile(temp_.Join("plain"), "x"));
  errno = 0;
  EXPECT_FALSE(CreateFixedSizeFile(temp_.Join("plain/inside"), 10));  // a file as folder
  EXPECT_NE(LastErrorCode(), 0);
  EXPECT_FALSE(ErrorText(LastErrorCode()).empty());
  EXPECT_FALSE(CreateFixedSizeFile(temp_.path(), 10));  // a folder
  EXPECT_FALSE(CreateFixedSizeFile("", 10));
  TargetFile file(temp_.Join("plain/inside"));
  EXPECT_FALSE(file.Create(10));
}

struct PathCase {
  std::string path, directory, name;
};

TEST(FileUtilTest, PathPartsUseTheSlashOnly) {
  const PathCase cases[] = {
      {"/dl/pkg.exe", "/dl", "pkg.exe"},
      {"pkg.exe", "", "pkg.exe"},
      {"/pkg.exe", "", "pkg.exe"},
      {"a/b/", "a/b", ""},
      {"C:\\dl\\pkg.exe", "", "C:\\dl\\pkg.exe"},
      {"", "", ""},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(GetDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(GetFileName(c.path), c.name) << c.path;
  }
  EXPECT_EQ(AppendFileName("", "pkg.exe.efdindex"), "pkg.exe.efdindex");
  EXPECT_EQ(AppendFileName("/dl", "pkg.exe"), "/dl/pkg.exe");
  EXPECT_EQ(AppendFileName("/dl/", "pkg.exe"), "/dl/pkg.exe");
  EXPECT_EQ(AppendFileName(GetDirectory("/dl/p.exe"), GetFileName("/dl/p.exe") + ".efdindex"),
            "/dl/p.exe.efdindex");
}

TEST_F(TargetFileTest, EmptyPathsAndNullStreamsFail) {
  EXPECT_EQ(OpenFile("", "rb"), nullptr);
  EXPECT_EQ(OpenFile(temp_.Join("x"), ""), nullptr);
  EXPECT_FALSE(FileIsRW(""));
  EXPECT_FALSE(RemoveFile(""));
  EXPECT_FALSE(RenameFile("", temp_.Join("x")));
  EXPECT_EQ(GetFileSize(static_cast<FILE*>(nullptr)), -1);
  EXPECT_EQ(GetFileSize(temp_.Join("missing")), -1);
  EXPECT_EQ(GetFileSize(temp_.path()), -1);  // a folder is no file
  EXPECT_EQ(FileSeek(nullptr, 0, SEEK_SET), -1);
  CloseFile(nullptr);
}

TEST_F(TargetFileTest, FileHelpersOnARealFile) {
  const std::string path = temp_.Join("f");
  EXPECT_FALSE(FileIsRW(path));
  EXPECT_FALSE(RemoveFile(path));
  ASSERT_TRUE(WriteFile(path, "12345"));
  EXPECT_TRUE(FileIsRW(path));
  EXPECT_EQ(GetFileSize(path), 5);
  FILE* file = OpenFile(path, "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(GetFileSize(file), 5);
  EXPECT_EQ(std::ftell(file), 5);  // left at the end
  EXPECT_EQ(FileSeek(file, 2, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(file), '3');
  CloseFile(file);
  EXPECT_TRUE(RemoveFile(path));
  EXPECT_FALSE(FileExists(path));
}

// Another user of a shared folder may plant a link (or a second name) at a
// name the engine writes: the link's target must stay as it was, and the
// engine's bytes go into a fresh file of its own.
TEST_F(TargetFileTest, PlantedLinksAreNeverWrittenThrough) {
  const std::string victim = temp_.Join("victim");
  struct Case {
    const char* what;
    bool hard;
  };
  for (const Case c : {Case{"symbolic link", false}, Case{"second name", true}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(victim, "precious"));
    const std::string tmp = temp_.Join("pkg.exe.quern");
    std::remove(tmp.c_str());
    ASSERT_EQ(c.hard ? ::link(victim.c_str(), tmp.c_str()) : ::symlink(victim.c_str(), tmp.c_str()),
              0);
    // A resume refuses what stands there; a fresh start replaces it.
    {
      TargetFile kept(tmp);
      EXPECT_FALSE(kept.Open() && kept.IsOwnPlainFile());
    }
    TargetFile file(tmp);
    ASSERT_TRUE(file.Create(4));
    EXPECT_TRUE(file.IsOwnPlainFile());
    ASSERT_EQ(file.Write(0, "data", 4), 4);
    file.Close();
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(ReadFile(tmp), "data");
    struct stat info {};
    ASSERT_EQ(::lstat(tmp.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
  }

  // The index is written under a temporary name first: a link there too.
  const std::string index = temp_.Join("pkg.exe.efdindex");
  ASSERT_EQ(::symlink(victim.c_str(), (index + ".tmp").c_str()), 0);
  IndexRecord record;
  record.file_size = 4;
  record.slices = {{1, 0, -1, 4}};
  ASSERT_TRUE(IndexFile::Write(index, record));
  EXPECT_EQ(ReadFile(victim), "precious");
  IndexRecord back;
  EXPECT_EQ(IndexFile::Read(index, &back, nullptr), SUCCESSED);
  // A link at the index itself is not read either.
  std::remove(index.c_str());
  ASSERT_EQ(::symlink(victim.c_str(), index.c_str()), 0);
  EXPECT_EQ(IndexFile::Read(index, &back, nullptr), OPEN_INDEX_FILE_FAILED);
}

}  // namespace
