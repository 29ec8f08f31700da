// The pure parts of a download's plan: reply checks, the index file format
// and its validation, and how the slice manager cuts and reloads a file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/file_util.h"
#include "engine/index_file.h"
#include "engine/options.h"
#include "engine/slice_manager.h"
#include "engine/slice_reply.h"
#include "engine/target_file.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quern;

// The answer to a range past the end, which tells an empty file apart.
TEST(ContentRangeTest, ParsesTheTotalOfAnUnsatisfiedRange) {
  // A total of -1 marks a text that must be refused. Zero is a valid total, the one an empty file
  // gives, so acceptance is judged by total >= 0 and not by a non-zero value. Spaces around the
  // slash and a trailing CRLF are tolerated; other text after the number is not.
  const std::pair<const char*, int64_t> cases[] = {
      {"bytes */0", 0},     {"BYTES */5000", 5000}, {"bytes * / 7\r\n", 7}, {"bytes 0-0/1", -1},
      {"bytes foo*/0", -1}, {"bytes */", -1},       {"bytes */0 x", -1},    {"*/0", -1},
  };
  for (const auto& [text, total] : cases) {
    int64_t parsed = -1;
    EXPECT_EQ(ParseUnsatisfiedRange(text, &parsed), total >= 0) << text;
    if (total >= 0) {
      EXPECT_EQ(parsed, total) << text;
    }
  }
}

TEST(ContentRangeTest, ParsesOnlyCompleteRanges) {
  struct Case {
    const char* text;
    bool ok;
    int64_t first, last, total;
  };
  // Both ends are inclusive, so with a total of 10 the last valid byte is 9 and 0-10/10 is
  // refused. A total of * is accepted and reads as -1. The 20-digit end does not fit in int64_t
  // and must fail instead of wrapping round.
  const Case cases[] = {
      {"bytes 0-99/1000", true, 0, 99, 1000},
      {"Bytes 3000000000-3999999999/4000000000", true, 3000000000, 3999999999, 4000000000},
      {"bytes 5-5/*", true, 5, 5, -1},
      {"bytes  7 - 9 / 10", true, 7, 9, 10},
      {"bytes */1000", false, 0, 0, 0},
      {"bytes 9-5/10", false, 0, 0, 0},
      {"bytes 0-10/10", false, 0, 0, 0},
      {"bytes 0-99/1000 extra", false, 0, 0, 0},
      {"items 0-99/1000", false, 0, 0, 0},
      {"bytes 0-99999999999999999999/1", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    ContentRange range;
    EXPECT_EQ(ParseContentRange(c.text, &range), c.ok) << c.text;
    // The zeros in refused cases are only fillers; the range is not compared after a failed parse.
    if (c.ok) {
      EXPECT_EQ(range.first, c.first) << c.text;
      EXPECT_EQ(range.last, c.last) << c.text;
      EXPECT_EQ(range.total, c.total) << c.text;
    }
  }
}

TEST(SliceReplyTest, OnlyTheSlicesOwnBytesAreAccepted) {
  struct Case {
    const char* what;
    SliceRequest request;
    long status;
    const char* content_range;  // null: absent
    int64_t content_length;
    bool accepted;
  };
  // A request holds the first byte, the last byte (-1 for open-ended) and the file size (-1 for
  // unknown). A 206 may stop short of the slice's end but must not start elsewhere or run past it:
  // for 0-99, a reply of 0-100 is refused. A 200 carries the whole file, so it suits only an open
  // request from byte 0, and its length must agree with a known size: 999 against 1000 fails.
  const Case cases[] = {
      {"exact 206", {4096, 10485759, 20000000}, 206, "bytes 4096-10485759/20000000", -1, true},
      {"shorter 206", {4096, 10485759, 20000000}, 206, "bytes 4096-5000/20000000", -1, true},
      {"206 past the slice", {0, 99, 1000}, 206, "bytes 0-100/1000", -1, false},
      {"206 elsewhere", {100, 199, 1000}, 206, "bytes 0-99/1000", -1, false},
      {"206 of another file", {0, 99, 1000}, 206, "bytes 0-99/2000", -1, false},
      {"206 without range", {0, 99, 1000}, 206, nullptr, -1, false},
      {"200 to a range", {0, 99, 1000}, 200, nullptr, 1000, false},
      {"200 open from 0", {0, -1, 1000}, 200, nullptr, 1000, true},
      {"200 open from 0, unknown size", {0, -1, -1}, 200, nullptr, -1, true},
      {"200 of another length", {0, -1, 1000}, 200, nullptr, 999, false},
      {"200 to a resume", {500, -1, 1000}, 200, nullptr, 1000, false},
      {"206 to a resume", {500, -1, 1000}, 206, "bytes 500-999/1000", -1, true},
      {"206 resume past file", {500, -1, 1000}, 206, "bytes 500-1000/*", -1, false},
      {"error page", {0, 99, 1000}, 404, nullptr, 50, false},
      {"416", {1000, -1, 1000}, 416, "bytes */1000", -1, false},
  };
  for (const Case& c : cases) {
    ContentRange range;
    SliceReply reply;
    reply.status = c.status;
    reply.content_length = c.content_length;
    // The range is attached only when the header is present and parses, so the 416 case, whose
    // text is the unsatisfied form, goes in without one. The reply merely points at the local
    // range, which therefore has to live until the check below.
    if (c.content_range != nullptr && ParseContentRange(c.content_range, &range)) {
      reply.range = &range;
    }
    EXPECT_EQ(AcceptSliceReply(c.request, reply), c.accepted) << c.what;
  }
}

TEST(IndexFileTest, SerializesCompactlyWithSortedKeysAndReadsBack) {
  IndexRecord record;
  record.update_time = 1700000000;
  record.file_size = 31457280;
  record.content_md5 = "ABC";
  // One backslash in the value, which has to come out doubled in the JSON below. The quotes in the
  // etag test the same escaping.
  record.url = "https://h/p\\q";
  record.redirect_url = "";
  record.target_tmp_file_path = "/dl/包.exe.quern";
  record.slices = {{1, 0, 10485759, 4096}, {2, 10485760, -1, 0}};
  record.etag = "\"5f-a\"";
  record.last_modified = "Tue, 15 Dec 2026 09:00:00 GMT";
  record.accept_ranges = false;
  const std::string bytes = IndexFile::Serialize(record);
  // The comparison is byte for byte: the magic directly followed by the object, keys in
  // alphabetical order, no spaces, and the non-ASCII path written as it is. A change in key order
  // or spacing fails here even if the result would still parse.
  EXPECT_EQ(bytes,
            "QUERN:EASY-FILE-DOWNLOAD(2.0)"
            "{\"accept_ranges\":false,\"content_md5\":\"ABC\",\"etag\":\"\\\"5f-a\\\"\","
            "\"file_size\":31457280,\"last_modified\":\"Tue, 15 Dec 2026 09:00:00 GMT\","
            "\"redirect_url\":\"\","
            "\"slices\":[{\"begin\":0,\"capacity\":4096,\"end\":10485759,\"index\":1},"
            "{\"begin\":10485760,\"capacity\":0,\"end\":-1,\"index\":2}],"
            "\"target_tmp_file_path\":\"/dl/包.exe.quern\",\"update_time\":1700000000,"
            "\"url\":\"https://h/p\\\\q\"}");

  IndexRecord back;
  ASSERT_EQ(IndexFile::Parse(bytes, &back, nullptr), SUCCESSED);
  EXPECT_EQ(back.target_tmp_file_path, record.target_tmp_file_path);
  EXPECT_EQ(back.url, record.url);
  ASSERT_EQ(back.slices.size(), 2u);
  EXPECT_EQ(back.slices[1].begin, 10485760);
  EXPECT_EQ(back.slices[1].end, -1);
  EXPECT_EQ(back.slices[0].capacity, 4096);
  EXPECT_EQ(back.etag, record.etag);
  EXPECT_EQ(back.last_modified, record.last_modified);
  EXPECT_FALSE(back.accept_ranges);
}

// An index written before the validators were recorded still resumes.
TEST(IndexFileTest, ReadsAnIndexWithoutValidators) {
  const std::string bytes = std::string(IndexFile::kMagic) +
                            "{\"content_md5\":\"\",\"file_size\":10,\"redirect_url\":\"\","
                            "\"slices\":[{\"begin\":0,\"capacity\":3,\"end\":-1,\"index\":1}],"
                            "\"target_tmp_file_path\":\"t\",\"update_time\":1,\"url\":\"u\"}";
  IndexRecord record;
  ASSERT_EQ(IndexFile::Parse(bytes, &record, nullptr), SUCCESSED);
  EXPECT_TRUE(record.etag.empty());
  EXPECT_TRUE(record.last_modified.empty());
  // An absent accept_ranges reads as true, so an index without the key is not mistaken for one
  // that recorded a server refusing ranges.
  EXPECT_TRUE(record.accept_ranges);
  ASSERT_EQ(record.slices.size(), 1u);
}

TEST(IndexFileTest, RejectsMalformedFiles) {
  const std::string magic = IndexFile::kMagic;
  // Valid members shared by the cases, without braces, update_time or slices, so that a case can
  // add exactly one defect of its own.
  const std::string good_tail =
      "\"content_md5\":\"\",\"file_size\":10,\"redirect_url\":\"\",\"target_tmp_file_path\":\"t\","
      "\"url\":\"u\"";
  // The magic is 29 characters long, so the first case lacks just its closing parenthesis.
  const std::string cases[] = {
      magic.substr(0, 28),
      "QUERN:EASY-FILE-DOWNLOAD(1.0){\"update_time\":1," + good_tail + "}",
      magic + "{" + good_tail + "}",                        // no update_time
      magic + "{\"update_time\":1," + good_tail + "} {}",   // text after the object
      magic + "{\"update_time\":\"1\"," + good_tail + "}",  // wrong type
      magic + "{\"update_time\":1e300," + good_tail + "}",  // out of range
      magic + "{\"update_time\":1," + good_tail + ",\"slices\":[1]}",
      magic + "[1,2]",
      magic + "{\"update_time\":1," + good_tail,  // torn
  };
  for (const std::string& bytes : cases) {
    IndexRecord record;
    EXPECT_EQ(IndexFile::Parse(bytes, &record, nullptr), INVALID_INDEX_FORMAT) << bytes;
  }
  IndexRecord record;
  // Lenient cases that must stay readable: a fractional time is truncated, 1.9 to 1, null slices
  // count as none, and whatever follows a NUL byte is ignored, although plain text after the
  // object is refused above. The NUL is added as a std::string because a C string literal would
  // end at it.
  EXPECT_EQ(IndexFile::Parse(magic + "{\"update_time\":1.9," + good_tail + ",\"slices\":null}" +
                                 std::string(1, '\0') + "junk",
                             &record, nullptr),
            SUCCESSED);
  EXPECT_EQ(record.update_time, 1);
  EXPECT_TRUE(record.slices.empty());
}

TEST(IndexFileTest, SlicesMustTileTheFile) {
  struct Case {
    const char* what;
    std::vector<IndexSlice> slices;
    bool ok;
  };
  // Fields are index, begin, inclusive end and capacity, checked against a file of 10 bytes. Slice
  // 0-4 holds five bytes, so capacity 5 is full and 6 is too much. An end of -1 means up to the
  // end of the file and is allowed only on the last slice; from 5 it also leaves room for five
  // bytes.
  const Case cases[] = {
      {"cut", {{1, 0, 4, 5}, {2, 5, -1, 2}}, true},
      {"uncut", {{0, 0, -1, 3}}, true},
      {"last ends at the last byte", {{1, 0, 4, 0}, {2, 5, 9, 0}}, true},
      {"empty", {}, false},
      {"gap", {{1, 0, 3, 0}, {2, 5, -1, 0}}, false},
      {"overlap", {{1, 0, 5, 0}, {2, 5, -1, 0}}, false},
      {"not from 0", {{1, 1, -1, 0}}, false},
      {"past the end", {{1, 0, 4, 0}, {2, 5, 10, 0}}, false},
      {"starts past the end", {{1, 0, 9, 0}, {2, 10, -1, 0}}, false},
      {"capacity beyond slice", {{1, 0, 4, 6}, {2, 5, -1, 0}}, false},
      {"capacity beyond file", {{1, 0, 4, 0}, {2, 5, -1, 6}}, false},
      {"negative capacity", {{1, 0, 4, -1}, {2, 5, -1, 0}}, false},
      {"open slice not last", {{1, 0, -1, 0}, {2, 5, -1, 0}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexFile::SlicesCoverFile(c.slices, 10), c.ok) << c.what;
  }
}

TEST(IndexFileTest, WriteReplacesTheFileWithoutLeavingTheTemporary) {
  test_support::TempDir dir;
  const std::string path = dir.Join("a.efdindex");
  // The old content is not a valid index, so the successful read below proves that it was
  // replaced.
  ASSERT_TRUE(test_support::WriteFile(path, "old"));
  IndexRecord record;
  record.file_size = 5;
  ASSERT_TRUE(IndexFile::Write(path, record));
  EXPECT_FALSE(test_support::FileExists(path + ".tmp"));
  IndexRecord back;
  EXPECT_EQ(IndexFile::Read(path, &back, nullptr), SUCCESSED);
  EXPECT_EQ(back.file_size, 5);
  // With its directory missing, the write has to report failure through its result.
  EXPECT_FALSE(IndexFile::Write(dir.Join("missing/a.efdindex"), record));
}

// Builds slice managers on a temporary target without any transfer. Managers get a pointer to the
// fixture's options, so a test sets the policy before planning, and they are collected so that
// TearDown can close them even when a test stops early.
class SliceManagerTest : public test_support::TempDirTest {
 protected:
  SliceManagerTest() {
    options_.url = "https://example.invalid/f.bin";
    options_.target_file_path = temp_.Join("f.bin");
  }

  // Plans a new file; a size of -1 means unknown. The size is set first because the cuts depend on
  // it. An empty plan passes the check too, since MakeSlices reports success for it.
  std::shared_ptr<SliceManager> Plan(int64_t size, bool ranges = true) {
    auto manager = std::make_shared<SliceManager>(&options_, "");
    manager->SetFileSize(size);
    EXPECT_EQ(manager->MakeSlices(ranges), SUCCESSED);
    managers_.push_back(manager);
    return manager;
  }

  // begin, end of every slice.
  static std::vector<std::pair<int64_t, int64_t>> Ranges(const SliceManager& manager) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const auto& slice : manager.GetSlices()) {
      ranges.emplace_back(slice->GetBegin(), slice->GetEnd());
    }
    return ranges;
  }

  void TearDown() override {
    // Some tests have already closed their managers, so Close has to tolerate a second call.
    for (auto& manager : managers_) manager->Close();
  }

  Options options_;
  // Declared after options_ and so destroyed before it, which keeps the managers' pointer valid
  // for as long as this vector holds them.
  std::vector<std::shared_ptr<SliceManager>> managers_;
};

TEST_F(SliceManagerTest, CutsByPolicy) {
  using R = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    int32_t policy;
    int64_t value;
    int64_t size;
    R ranges;
  };
  // Policy 0 cuts pieces of 10485760 bytes, but one and a half pieces, 15728640, stay whole and a
  // single byte more makes two. Policy 1 takes the value as slice size: 4 over 10 bytes gives 0-3,
  // 4-7 and the rest. Policy 2 takes it as a count: 10 / 3 = 3 bytes each, with the last slice
  // taking the remaining four. More slices than bytes, or policy 7, gives none.
  const Case cases[] = {
      {0, 0, 15728640, R{{0, -1}}},
      {0, 0, 15728641, R{{0, 10485759}, {10485760, -1}}},
      {0, 0, 31457280, R{{0, 10485759}, {10485760, 20971519}, {20971520, -1}}},
      {1, 4, 10, R{{0, 3}, {4, 7}, {8, -1}}},
      {2, 3, 10, R{{0, 2}, {3, 5}, {6, -1}}},
      {2, 20, 10, R{}},
      {7, 1, 10, R{}},
  };
  for (const Case& c : cases) {
    options_.slice_policy = c.policy;
    options_.slice_policy_value = c.value;
    auto manager = Plan(c.size);
    EXPECT_EQ(Ranges(*manager), c.ranges) << c.policy << "/" << c.value << "/" << c.size;
    // The temporary file has its full length as soon as planning ends, even when the plan is
    // empty.
    EXPECT_EQ(GetFileSize(options_.target_file_path + ".quern"), c.size);
    // The next case plans onto the same temporary path, so this manager lets go of it first.
    manager->Close();
  }
  // The options still hold policy 7, which gave no slices above, so the single slice with index 0
  // comes from ranges being unavailable and not from the policy.
  auto uncut = Plan(1 << 20, false);
  ASSERT_EQ(uncut->GetSlices().size(), 1u);
  EXPECT_EQ(uncut->GetSlices()[0]->GetIndex(), 0);
  EXPECT_EQ(uncut->GetSlices()[0]->GetEnd(), -1);
}

TEST_F(SliceManagerTest, OpenEndedSliceIsCompleteOnlyWithAKnownSize) {
  options_.slice_policy = 2;
  options_.slice_policy_value = 2;
  auto manager = Plan(10);
  const auto& last = manager->GetSlices()[1];
  // Two slices over 10 bytes are 0-4 and 5 to the end, so the open one still needs 10 - 5 = 5
  // bytes.
  EXPECT_EQ(last->Remaining(), 5);
  EXPECT_FALSE(last->IsCompleted());
  EXPECT_EQ(manager->CheckIntegrity(false), SLICE_DOWNLOAD_FAILED);
  // Without a size there is no end to count towards: the remainder is -1 and the slice cannot be
  // called complete.
  auto unknown = Plan(-1);
  EXPECT_EQ(unknown->GetSlices()[0]->Remaining(), -1);
  EXPECT_FALSE(unknown->GetSlices()[0]->IsCompleted());
}

TEST_F(SliceManagerTest, ResumesOnlyFromATrustworthyIndex) {
  options_.slice_policy = 2;
  options_.slice_policy_value = 2;
  // A real flushed index serves as the template; the cases below alter one detail of it at a time.
  auto first = Plan(10);
  ASSERT_TRUE(first->FlushIndexFile());
  const std::string index_path = first->GetIndexFilePath();
  EXPECT_EQ(index_path, options_.target_file_path + ".efdindex");
  const std::string good = test_support::ReadFile(index_path);
  first->Close();

  // Writes the given bytes as the index and loads them with a fresh manager, so nothing carries
  // over from an earlier attempt.
  auto load = [&](const std::string& bytes) {
    EXPECT_TRUE(test_support::WriteFile(index_path, bytes));
    auto manager = std::make_shared<SliceManager>(&options_, "");
    managers_.push_back(manager);
    return manager->LoadExistSlice(10, "");
  };
  EXPECT_EQ(load(good), SUCCESSED);
  EXPECT_EQ(managers_.back()->GetSlices().size(), 2u);

  // Changes the first match only, so "end":4 and "capacity":0 hit the first slice. If the text is
  // not found, the expectation reports it and replace then throws.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string bytes = good;
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return bytes.replace(at, from.size(), to);
  };
  // The foreign file exists and has the planned 10 bytes, so neither a missing file nor a wrong
  // size can explain the refusal; only its path differs.
  const std::string foreign = temp_.Join("other.quern");
  ASSERT_TRUE(test_support::WriteFile(foreign, std::string(10, 'x')));
  EXPECT_NE(load(replaced(options_.target_file_path + ".quern", foreign)), SUCCESSED);
  EXPECT_NE(load(replaced("\"begin\":5", "\"begin\":4")), SUCCESSED);  // overlap
  EXPECT_NE(load(replaced("\"begin\":5", "\"begin\":6")), SUCCESSED);  // gap
  EXPECT_NE(load(replaced("\"end\":4", "\"end\":12")), SUCCESSED);     // outside
  EXPECT_NE(load(replaced("\"capacity\":0", "\"capacity\":9")), SUCCESSED);
  EXPECT_NE(load(good.substr(0, good.size() - 3)), SUCCESSED);  // torn
  // A changed address has its own result code, and the refused load must leave no slices behind.
  EXPECT_EQ(load(replaced("\"url\":\"https", "\"url\":\"http")), URL_DIFFERENT);
  EXPECT_EQ(managers_.back()->GetSlices().size(), 0u);
  {
    auto manager = std::make_shared<SliceManager>(&options_, "");
    managers_.push_back(manager);
    // The last load left an altered index on disk, so the good one is restored; the only mismatch
    // is then the size, 11 against the recorded 10.
    ASSERT_TRUE(test_support::WriteFile(index_path, good));
    EXPECT_EQ(manager->LoadExistSlice(11, ""), TMP_FILE_EXPIRED);
  }
  // The foreign file was never opened for writing.
  EXPECT_EQ(test_support::ReadFile(foreign), std::string(10, 'x'));
}

}  // namespace
