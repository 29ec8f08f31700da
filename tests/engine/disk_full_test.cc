// Downloads into a file system too small for the file: the reservation fails
// before anything is fetched; where no reservation can be made, the disk
// fills mid-way and the failure is still clean, with an index that claims
// no byte the temporary file does not hold.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/index_file.h"
#include "engine/quern.h"
#include "tests/engine/download_helpers.h"
#include "tests/support/programmable_server.h"
#include "tests/support/temp_dir.h"

namespace {

std::atomic<bool> fallocate_unsupported{false};

}  // namespace

// The engine is linked statically into this binary, so its reservation calls
// this; it acts like a file system without fallocate while the flag is set.
extern "C" int posix_fallocate(int fd, off_t offset, off_t length) {
  if (fallocate_unsupported.load()) return EOPNOTSUPP;
  using Real = int (*)(int, off_t, off_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "posix_fallocate"));
  return real != nullptr ? real(fd, offset, length) : ENOSYS;
}

namespace {

using namespace quern;
using engine_test::Reports;
using engine_test::WaitResult;
using test_support::FileExists;
using test_support::ProgrammableServer;
using test_support::ReadFile;
using Request = ProgrammableServer::Request;

constexpr int64_t kSize = 8 << 20;  // twice the file system

class DiskFullTest : public test_support::TempDirTest {
 protected:
  void SetUp() override {
    mount_point_ = temp_.Join("small");
    ASSERT_EQ(::mkdir(mount_point_.c_str(), 0755), 0);
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a 4 MiB tmpfs here (" << std::strerror(errno)
                   << "); needs root or CAP_SYS_ADMIN";
    }
    mounted_ = true;
    server_ = std::make_unique<ProgrammableServer>(
        ProgrammableServer::Tls::kOn,
        [this](const Request& request) { return ProgrammableServer::FileReply(data_, request); });
    ASSERT_TRUE(server_->Start());
  }

  void TearDown() override {
    fallocate_unsupported = false;
    server_.reset();
    if (mounted_ && ::umount2(mount_point_.c_str(), 0) != 0) {
      ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
  }

  Result Download(Reports& reports) {
    Quern quern;
    EXPECT_EQ(quern.SetThreadNum(4), SUCCESSED);
    EXPECT_EQ(quern.SetSlicePolicy(2, 4), SUCCESSED);
    quern.SetVerboseFunctor(reports.OnLog());
    return WaitResult(
        quern.Start(server_->Url("/f.bin"), Target(), reports.OnResult(), nullptr, nullptr));
  }

  int Gets() const {
    int gets = 0;
    for (const Request& r : server_->Requests()) gets += r.method == "GET";
    return gets;
  }

  std::string Target() const { return mount_point_ + "/f.bin"; }

  const std::string data_ = test_support::RandomBytes(kSize, 51);
  std::string mount_point_;
  bool mounted_ = false;
  std::unique_ptr<ProgrammableServer> server_;
};

TEST_F(DiskFullTest, ReservationFailsBeforeAnythingIsFetched) {
  Reports reports;
  EXPECT_EQ(Download(reports), DISK_FULL) << reports.log();
  EXPECT_EQ(Gets(), 0);
  EXPECT_FALSE(FileExists(Target()));
  EXPECT_FALSE(FileExists(Target() + ".efdindex"));
  // A failed reservation gives its blocks back.
  struct statvfs space {};
  ASSERT_EQ(::statvfs(mount_point_.c_str(), &space), 0);
  EXPECT_GT(static_cast<uint64_t>(space.f_bavail) * space.f_frsize, 3u << 20);
}

TEST_F(DiskFullTest, WithoutAReservationTheDiskFillsMidwayAndTheIndexStaysTrue) {
  fallocate_unsupported = true;
  Reports reports;
  const Result result = Download(reports);
  EXPECT_EQ(result, DISK_FULL) << reports.log();
  EXPECT_GT(Gets(), 0) << "the failure came before the transfer: " << reports.log();
  EXPECT_FALSE(FileExists(Target()));

  // Every byte the index counts as fetched is in the temporary file.
  if (!FileExists(Target() + ".efdindex")) return;
  IndexRecord record;
  ASSERT_EQ(IndexFile::Read(Target() + ".efdindex", &record, nullptr), SUCCESSED);
  ASSERT_EQ(record.file_size, kSize);
  ASSERT_TRUE(IndexFile::SlicesCoverFile(record.slices, record.file_size));
  const std::string partial = ReadFile(Target() + ".quern");
  ASSERT_EQ(static_cast<int64_t>(partial.size()), kSize);
  for (const IndexSlice& slice : record.slices) {
    SCOPED_TRACE("slice " + std::to_string(slice.index));
    EXPECT_TRUE(partial.compare(slice.begin, slice.capacity, data_, slice.begin, slice.capacity) ==
                0);
  }
}

// Without a length nothing is reserved and every byte is written as it
// comes: the write that finds the disk full fails the run, whichever write
// it is (the final flush included), and no index claims the file.
TEST_F(DiskFullTest, WithAnUnknownSizeTheFullDiskFailsTheRun) {
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "ended by closing");
    server_->SetHandler([this, chunked](const Request& request) {
      ProgrammableServer::Reply reply;
      reply.add_content_length = false;
      if (request.method == "HEAD") return reply;
      if (chunked) {
        reply.header_lines = {"Transfer-Encoding: chunked"};
        for (size_t at = 0; at < data_.size(); at += 65536) {
          char size[16];
          std::snprintf(size, sizeof size, "%zx\r\n", std::min<size_t>(65536, data_.size() - at));
          reply.body += size + data_.substr(at, 65536) + "\r\n";
        }
        reply.body += "0\r\n\r\n";
      } else {
        reply.body = data_;
        reply.close = true;
      }
      return reply;
    });
    Reports reports;
    EXPECT_EQ(Download(reports), DISK_FULL) << reports.log();
    EXPECT_FALSE(FileExists(Target()));
    EXPECT_EQ(reports.log().find("All success"), std::string::npos);
    for (const char* suffix : {".quern", ".efdindex"}) std::remove((Target() + suffix).c_str());
  }
}

}  // namespace
