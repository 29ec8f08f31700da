// Windows only: the install folder's rules. Who else may change a folder,
// read from its access list; folders walked and made part by part; the probe
// and the package never reached through a reparse point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <windows.h>
// Needs windows.h first.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/default_folder.h"
#include "platform/directory_tree.h"
#include "platform/file.h"
#include "platform/private_runtime_folder.h"
#include "platform/process_launcher.h"
#include "platform/safe_file.h"
#include "platform/wide_text.h"
#include "platform/win/win32.h"
#include "tests/platform/windows_test_helper.h"

namespace {

using windows_test::Exists;
using windows_test::ReadText;
using windows_test::WriteText;
using FolderWindowsTest = windows_test::LocalFolderTest;

// A made-up account SID, so the access table needs no real account. Rows about another user take
// the same text ending in 1002, which makes the last number alone the difference.
constexpr char kUser[] = "S-1-5-21-1-2-3-1001";
// The name the write probe is expected to use inside a tested folder. Tests plant files and
// reparse points under it and look for leftovers.
constexpr char kProbe[] = "C42A35FC41A845E7934BB6363DF8BE78.dat";

// One access list and the two answers expected for it, since each row is judged twice with the
// same descriptor and user.
struct AccessCase {
  const char* what;
  // The placeholder is written with its braces, {U}, and must go through WithUser before the
  // system can parse the text.
  std::string sddl;  // "U" stands for the user's SID
  // Expected answer when OthersMayChange gets true, for the install folder itself.
  bool refused_as_folder;
  // Expected answer when it gets false, for a folder that is only passed on the way down.
  bool refused_on_the_way;
};

// Each search starts again from the front, which ends because the inserted SID holds no "{U}". In
// the `own` list below two are replaced, the owner and the first entry.
std::string WithUser(std::string sddl) {
  for (size_t at; (at = sddl.find("{U}")) != std::string::npos;) sddl.replace(at, 3, kUser);
  return sddl;
}

TEST(FolderAccessWindowsTest, OthersWhoMayChangeTheFolderAreFoundInItsAccessList) {
  // The accepted base: the user owns the folder, and only the user, SYSTEM and the Administrators
  // are granted anything. Most rows append to it, so the added entry alone decides the result.
  const std::string own = "O:{U}D:P(A;OICI;FA;;;{U})(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  // Being able to add entries (0x2, 0x4, GW) is refused only for the folder itself. Deleting
  // children, deleting the folder, or rewriting its list or owner could swap out a part of the
  // path, so those are refused on the way too. Modify, 0x1301bf, holds the delete right 0x10000
  // and fails both; 0x1200a9 is read and execute and passes both.
  const AccessCase cases[] = {
      {"the user, SYSTEM and the Administrators", own, false, false},
      {"others may read", own + "(A;;FR;;;WD)(A;;0x1200a9;;;BU)", false, false},
      {"TrustedInstaller and CREATOR OWNER",
       own + "(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)(A;;FA;;;CO)",
       false, false},
      {"owned by the Administrators", "O:BAD:P(A;;FA;;;{U})", false, false},
      {"owned by SYSTEM", "O:SYD:P(A;;FA;;;{U})", false, false},
      {"owned by CREATOR OWNER, which stands for no one", "O:COD:P(A;;FA;;;{U})", true, true},
      {"owned by another user", "O:S-1-5-21-1-2-3-1002D:P(A;;FA;;;{U})", true, true},
      {"an empty access list", "O:{U}D:P", false, false},
      {"everyone may write files", own + "(A;;0x2;;;WD)", true, false},
      {"users may make folders", own + "(A;;0x4;;;BU)", true, false},
      {"authenticated users may delete children", own + "(A;;0x40;;;AU)", true, true},
      {"users may delete it", own + "(A;;SD;;;BU)", true, true},
      {"users may rewrite its access list", own + "(A;;WD;;;BU)", true, true},
      {"users may take it", own + "(A;;WO;;;BU)", true, true},
      {"everyone: generic write", own + "(A;;GW;;;WD)", true, false},
      {"everyone: generic all", own + "(A;;GA;;;WD)", true, true},
      {"everyone: full control", own + "(A;;FA;;;WD)", true, true},
      {"another user: modify", own + "(A;;0x1301bf;;;S-1-5-21-1-2-3-1002)", true, true},
      {"modify for users, inherited by children only", own + "(A;OICIIO;0x1301bf;;;BU)", false,
       false},
      {"a denial does not undo another grant", own + "(D;;FA;;;BU)(A;;FA;;;BU)", true, true},
  };
  std::vector<unsigned char> user(SECURITY_MAX_SID_SIZE);
  PSID user_sid = nullptr;
  // The system allocates this SID; it has to live until the last check, because every comparison
  // reads it.
  ASSERT_TRUE(::ConvertStringSidToSidW(platform::Utf8ToWide(kUser).c_str(), &user_sid));
  for (const AccessCase& row : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = platform::Utf8ToWide(WithUser(row.sddl));
    // The system allocates the descriptor as one block with owner and list inside, so a single
    // LocalFree per row releases all of it.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << row.what << ": " << ::GetLastError();
    EXPECT_EQ(platform::OthersMayChange(descriptor, user_sid, true), row.refused_as_folder)
        << row.what;
    EXPECT_EQ(platform::OthersMayChange(descriptor, user_sid, false), row.refused_on_the_way)
        << row.what;
    ::LocalFree(descriptor);
  }
  // No access list at all lets everyone do everything.
  SECURITY_DESCRIPTOR open{};
  // Built by hand as an absolute descriptor, which holds pointers to its parts instead of
  // containing them.
  ASSERT_TRUE(::InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION));
  // Only the pointer is stored, so user_sid may be freed only after both checks below.
  ASSERT_TRUE(::SetSecurityDescriptorOwner(&open, user_sid, FALSE));
  // Present but null means no restriction at all. That is the opposite of the "O:{U}D:P" row,
  // where the list exists, is empty and grants nobody anything.
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE));
  EXPECT_TRUE(platform::OthersMayChange(&open, user_sid, true));
  EXPECT_TRUE(platform::OthersMayChange(&open, user_sid, false));
  ::LocalFree(user_sid);
}

// The access list the system reports for the real folder, when it reports
// one that names its users.
bool SystemReportsAccessLists(const std::string& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  // On success `dacl` points into the block returned as `descriptor`; it is not a separate
  // allocation.
  const DWORD result = ::GetNamedSecurityInfoW(platform::NativePath(folder).c_str(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                               nullptr, &descriptor);
  if (result != ERROR_SUCCESS) return false;
  // Has to be read before the descriptor is freed, since the list lies inside it. A null list and
  // a list without entries both count as not reported.
  const bool named = dacl != nullptr && dacl->AceCount > 0;
  ::LocalFree(descriptor);
  return named;
}

// Parses the text, takes out its access list and puts that on the folder. False means either the
// text did not parse or the system refused the change.
bool SetAccessList(const std::string& folder, const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          platform::Utf8ToWide(sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // A copy of its own, because SetNamedSecurityInfoW takes a pointer to non-const text.
  std::wstring path = platform::NativePath(folder);
  // The protected flag keeps the parent's inheritable entries out, so the folder ends up with
  // exactly the list given. The owner stays as it was. The descriptor is freed only after this
  // call, as `dacl` points into it.
  const DWORD result = ::SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  return result == ERROR_SUCCESS;
}

TEST_F(FolderWindowsTest, AFolderThatEveryoneMayWriteIntoIsRefused) {
  const std::string folder = Join("shared");
  ASSERT_EQ(platform::CreateFolders(folder), 0);
  if (!SystemReportsAccessLists(folder)) {
    GTEST_SKIP() << "the file system reports no access list here (Wine keeps none for a "
                    "folder it did not set one on)";
  }
  // Full control for everyone, inherited by files and folders made below.
  ASSERT_TRUE(SetAccessList(folder, "D:P(A;OICI;FA;;;WD)"));
  // The write itself would succeed here, so the answer must come from the access list; hence
  // kUntrusted and not kNotWritable.
  EXPECT_EQ(platform::TestFolderWritable(folder + "\\"), platform::WriteTest::kUntrusted);
  int error = 0;
  bool untrusted = false;
  // The folder exists already and nothing needs making, yet the call must still fail.
  EXPECT_FALSE(platform::CreateDirectoryTree(folder + "\\", &error, &untrusted));
  EXPECT_TRUE(untrusted);
  // Here the shared folder is only a part on the way. Full control includes deleting children and
  // rewriting the list, so the looser rule refuses it as well.
  EXPECT_FALSE(platform::CreateDirectoryTree(folder + "\\below\\", &error, &untrusted));
  EXPECT_TRUE(untrusted);
}

TEST_F(FolderWindowsTest, AChineseNameAndAPathPastTheOldLimitAreMadeAndWritten) {
  const std::string chinese = Join("安装目录") + "\\动态 壁纸\\Pelora\\";
  // Asked before the test has made the folder: a path that can still be created counts as
  // writable.
  EXPECT_EQ(platform::TestFolderWritable(chinese), platform::WriteTest::kWritable);
  EXPECT_TRUE(platform::CreateDirectoryTree(chinese));
  EXPECT_NE(::GetFileAttributesW(platform::NativePath(chinese).c_str()), INVALID_FILE_ATTRIBUTES);
  // The probe must not outlive the test that wrote it.
  EXPECT_FALSE(Exists(chinese + kProbe));

  std::string deep = folder_.path();
  while (deep.size() < 300) deep += "\\a-rather-long-folder-name-of-thirty";
  // Each round adds 36 characters: a start of 60 reaches 312 after seven rounds, and 313 with this
  // separator. Without the separator the last part would not be made.
  deep += "\\";
  // Guards the test itself: at 260 or less the path would not pass MAX_PATH and would prove
  // nothing.
  ASSERT_GT(deep.size(), 260u);
  EXPECT_TRUE(platform::CreateDirectoryTree(deep));
  EXPECT_EQ(platform::TestFolderWritable(deep), platform::WriteTest::kWritable);
  const DWORD attributes = ::GetFileAttributesW(platform::NativePath(deep).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(FolderWindowsTest, OnlyPartsBeforeASeparatorAreMadeAndAFileOnTheWayFails) {
  // "not-this" has no separator after it, so it is taken as a file name: only "made" is created,
  // and that is a success.
  EXPECT_TRUE(platform::CreateDirectoryTree(Join("made") + "\\not-this"));
  EXPECT_NE(::GetFileAttributesW(platform::NativePath(Join("made")).c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(::GetFileAttributesW(platform::NativePath(Join("made\\not-this")).c_str()),
            INVALID_FILE_ATTRIBUTES);
  // No parts, nothing to make, and no failure.
  EXPECT_TRUE(platform::CreateDirectoryTree(""));

  ASSERT_TRUE(WriteText(Join("file.txt"), "x"));
  int error = 0;
  // Starts as true so that the check below proves the call cleared it.
  bool untrusted = true;
  EXPECT_FALSE(platform::CreateDirectoryTree(Join("file.txt") + "\\sub\\", &error, &untrusted));
  // A file standing where a folder is needed has its own error. It must not look like missing
  // rights, or the installer would ask for elevation that cannot help.
  EXPECT_EQ(error, ERROR_DIRECTORY);
  EXPECT_FALSE(untrusted);
  EXPECT_FALSE(platform::IsAccessDeniedError(error));
  EXPECT_EQ(platform::TestFolderWritable(Join("file.txt") + "\\sub\\"),
            platform::WriteTest::kNotWritable);
  // The errors that lead to the elevated relaunch are Windows' own.
  EXPECT_TRUE(platform::IsAccessDeniedError(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(platform::IsAccessDeniedError(740));  // ERROR_ELEVATION_REQUIRED
  EXPECT_FALSE(platform::IsAccessDeniedError(ERROR_PATH_NOT_FOUND));
}

TEST_F(FolderWindowsTest, AProbeLeftBehindIsReplacedAndAnythingElseAtItsNameStays) {
  const std::string folder = folder_.path() + "\\";
  // One byte, the size of a probe, so it counts as a leftover from an earlier run and may be
  // replaced.
  ASSERT_TRUE(WriteText(folder + kProbe, "-"));
  EXPECT_EQ(platform::TestFolderWritable(folder), platform::WriteTest::kWritable);
  EXPECT_FALSE(Exists(folder + kProbe));
  // Larger than a probe: somebody's file, not ours to remove.
  ASSERT_TRUE(WriteText(folder + kProbe, "not a probe"));
  // Eleven bytes are more than a probe holds, so the name is taken and the test gives up without
  // touching the file.
  EXPECT_EQ(platform::TestFolderWritable(folder), platform::WriteTest::kNotWritable);
  EXPECT_EQ(ReadText(folder + kProbe), "not a probe");
}

// A reparse point of the kind asked for at `link`: a symbolic link to a file,
// or a junction to a folder. False when this system makes none that shows as
// a reparse point (Wine 8 reports success for links but makes none).
bool MakeReparsePoint(const std::string& link, const std::string& target, bool junction) {
  const std::wstring from = platform::NativePath(link);
  const std::wstring to = platform::NativePath(target);
  if (!junction) {
    // The flag lets an ordinary user make links where developer mode is on. Elsewhere the call
    // fails and the caller passes over this kind.
    if (!::CreateSymbolicLinkW(from.c_str(), to.c_str(),
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      return false;
    }
  } else {
    // A junction is an empty folder that gets its reparse data afterwards, so the folder comes
    // first.
    if (!::CreateDirectoryW(from.c_str(), nullptr)) return false;
    // Backup semantics are required to open a folder at all; the reparse flag opens the entry
    // itself and not what it may point to.
    HANDLE folder =
        ::CreateFileW(from.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    // The mount point buffer: "\??\" + target as the substitute name, no print name.
    std::wstring substitute = L"\\??\\" + to.substr(4);
    // Lengths in this buffer are in bytes, not characters, and leave out the terminator.
    const USHORT name_bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    // Eight bytes of header, eight for the four offsets and lengths, the name, and a terminator
    // for each of the two names. The vector starts zeroed, which supplies both terminators and the
    // reserved field.
    std::vector<unsigned char> buffer(8 + 8 + name_bytes + 2 * sizeof(wchar_t));
    // Seen as 16-bit words: 0 and 1 are the tag, 2 the data length, 3 reserved, 4 to 7 the name
    // fields.
    auto* words = reinterpret_cast<USHORT*>(buffer.data());
    *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    // The header is not counted. A substitute name of 18 characters takes 36 bytes, so the buffer
    // is 56 and this field 48.
    words[2] = static_cast<USHORT>(buffer.size() - 8);  // data length
    words[4] = 0;                                       // substitute offset
    words[5] = name_bytes;                              // substitute length
    // The empty print name begins after the first name's terminator, at 38 in that example.
    words[6] = name_bytes + sizeof(wchar_t);            // print offset
    words[7] = 0;                                       // print length
    // Names start at byte 16, after the header and the four name fields.
    std::memcpy(buffer.data() + 16, substitute.data(), name_bytes);
    DWORD returned = 0;
    const BOOL set =
        ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    ::CloseHandle(folder);
    if (!set) return false;
  }
  // Success above is not enough: the entry's own attributes decide whether a reparse point really
  // came into being.
  const DWORD attributes = ::GetFileAttributesW(from.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST_F(FolderWindowsTest, AReparsePointPlantedAtThePackageOrProbeNameIsRefused) {
  const std::string victim = Join("victim.exe");
  ASSERT_TRUE(WriteText(victim, "keep"));
  const std::string elsewhere = Join("elsewhere");
  ASSERT_EQ(platform::CreateFolders(elsewhere), 0);
  // Counts the kinds this system could make. One is enough for a valid run, and the skip at the
  // end applies only to zero.
  int tried = 0;
  for (const bool junction : {false, true}) {
    const std::string folder = Join(junction ? "with-junctions" : "with-links") + "\\";
    ASSERT_TRUE(platform::CreateDirectoryTree(folder));
    // A symbolic link leads to a file with known content, a junction to an empty folder; both are
    // inspected afterwards for traces.
    const std::string target = junction ? elsewhere : victim;
    if (!MakeReparsePoint(folder + "Setup.exe", target, junction) ||
        !MakeReparsePoint(folder + kProbe, target, junction)) {
      continue;
    }
    ++tried;
    platform::FolderHandle handle = platform::OpenFolderSafely(folder, false);
    ASSERT_TRUE(handle.fd.valid());
    int error = 0;
    EXPECT_FALSE(platform::OpenOwnFileAt(handle.fd.get(), "Setup.exe", &error).valid());
    EXPECT_NE(error, 0);
    EXPECT_EQ(platform::TestFolderWritable(folder), platform::WriteTest::kNotWritable);
    EXPECT_TRUE(Exists(folder + kProbe)) << "the planted entry itself stays";
  }
  // Had the probe been written through the link, this content would have changed.
  EXPECT_EQ(ReadText(victim), "keep");
  EXPECT_FALSE(Exists(elsewhere + "\\" + kProbe));
  if (tried == 0) {
    GTEST_SKIP() << "this system makes neither a symbolic link nor a junction that shows as a "
                    "reparse point (Wine 8)";
  }
}

TEST_F(FolderWindowsTest, TheHeldPackageCannotBeOpenedWhileAnotherWriterHasIt) {
  const std::string folder = folder_.path() + "\\";
  ASSERT_TRUE(WriteText(folder + "Setup.exe", "MZ"));
  // The writer shares everything, so it stands in nobody's way by its own choice. The refusal
  // below must come from OpenOwnFileAt declining to share with a writer.
  HANDLE writer = ::CreateFileW(platform::NativePath(folder + "Setup.exe").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  platform::FolderHandle handle = platform::OpenFolderSafely(folder, false);
  ASSERT_TRUE(handle.fd.valid());
  int error = 0;
  // Checked now, it could change after: refused while somebody may still write.
  EXPECT_FALSE(platform::OpenOwnFileAt(handle.fd.get(), "Setup.exe", &error).valid());
  EXPECT_EQ(error, EACCES);
  ::CloseHandle(writer);
  // The same call on the same folder handle now works, which shows that the open writer was the
  // only obstacle.
  platform::UniqueFd held = platform::OpenOwnFileAt(handle.fd.get(), "Setup.exe", &error);
  EXPECT_TRUE(held.valid()) << error;
  // Reading beside it stays possible.
  HANDLE reader = ::CreateFileW(platform::NativePath(folder + "Setup.exe").c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The reader tolerates no other writer, so this also shows that the held descriptor was opened
  // without write access.
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
}

TEST_F(FolderWindowsTest, ThePrivateRuntimeFolderIsTheUsersAloneAndGoesWithItsContents) {
  // A process that has ended left a folder behind; a running one's stays.
  windows_test::SetHelperMode("echo", "");
  platform::ProcessLauncher ended({windows_test::HelperPath()});
  ASSERT_TRUE(ended.Started()) << ended.error();
  ended.Wait();
  // The process id in the name tells an abandoned folder from one in use. This one names the
  // helper, which has ended by now.
  const std::string stale = Join("pelora-runtime-" + std::to_string(ended.pid()) + "-old");
  const std::string live =
      Join("pelora-runtime-" + std::to_string(::GetCurrentProcessId()) + "-live");
  // A nested folder with a file in it, so cleaning up has to go below the first level.
  ASSERT_EQ(platform::CreateFolders(stale + "\\inner"), 0);
  ASSERT_TRUE(WriteText(stale + "\\inner\\left.txt", "x"));
  ASSERT_EQ(platform::CreateFolders(live), 0);

  std::string made;
  {
    platform::PrivateRuntimeFolder runtime;
    int error = 0;
    ASSERT_TRUE(runtime.Create(&error, folder_.path())) << error;
    // Copied out, because the path is checked again after the object is gone.
    made = runtime.path();
    // Create clears away folders of ended processes found in the same parent.
    EXPECT_FALSE(Exists(stale));
    EXPECT_TRUE(Exists(live));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Owner and access list are both requested, as OthersMayChange judges both.
    ASSERT_EQ(::GetNamedSecurityInfoW(platform::NativePath(made).c_str(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<unsigned char> user = platform::CurrentUserSid();
    ASSERT_FALSE(user.empty());
    // The stricter rule for the folder itself, so nobody else may even add files.
    EXPECT_FALSE(platform::OthersMayChange(descriptor, user.data(), true));
    ::LocalFree(descriptor);
    ASSERT_EQ(platform::CreateFolders(made + "\\sub"), 0);
    ASSERT_TRUE(WriteText(made + "\\sub\\file.txt", "x"));
    ASSERT_TRUE(WriteText(made + "\\top.txt", "x"));
  }
  EXPECT_FALSE(Exists(made));
}

TEST(DefaultFolderWindowsTest, TheLocalApplicationDataFolderWithProgramsPelora) {
  wchar_t local[MAX_PATH] = {};
  ASSERT_TRUE(SUCCEEDED(
      ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)));
  std::string expected = platform::WideToUtf8(local);
  // A separator is added only when missing, so the expected path never holds two in a row.
  if (expected.back() != '\\') expected += '\\';
  EXPECT_EQ(platform::DefaultInstallFolder(), expected + "Programs\\Pelora\\");
}

}  // namespace
