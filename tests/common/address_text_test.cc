#include "common/address_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AddressTextTest, LoggedAddressesKeepSchemeHostAndPathOnly) {
  struct Case {
    const char* url;
    const char* logged;
    const char* without_user;
  };
  const Case cases[] = {
      {"https://cdn.example/files/pkg.exe?token=SECRET", "https://cdn.example/files/pkg.exe",
       "https://cdn.example/files/pkg.exe?token=SECRET"},
      {"https://cdn.example/pkg.exe#SECRET", "https://cdn.example/pkg.exe",
       "https://cdn.example/pkg.exe#SECRET"},
      {"https://user:SECRET@cdn.example:8443/a/b?x=1#y", "https://cdn.example:8443/a/b",
       "https://cdn.example:8443/a/b?x=1#y"},
      // The last '@' before the path ends the user part; one in the path is the path's.
      {"http://a@b:SECRET@host/p/@q", "http://host/p/@q", "http://host/p/@q"},
      {"https://host?token=SECRET", "https://host", "https://host?token=SECRET"},
      {"https://host/", "https://host/", "https://host/"},
      // No scheme: only the query and fragment can be told apart.
      {"pkg.exe?token=SECRET", "pkg.exe", "pkg.exe?token=SECRET"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressForLog(c.url), c.logged) << c.url;
    EXPECT_EQ(AddressWithoutUserInfo(c.url), c.without_user) << c.url;
    EXPECT_EQ(std::string(AddressForLog(c.url)).find("SECRET"), std::string::npos) << c.url;
  }
}

TEST(AddressTextTest, CredentialsGoBackOnlyToTheirOwnOrigin) {
  const char source[] = "https://me:pw@files.example:8443/a?q";
  EXPECT_EQ(WithUserInfoOf("https://files.example:8443/b/c?t=1", source),
            "https://me:pw@files.example:8443/b/c?t=1");
  EXPECT_EQ(WithUserInfoOf("HTTPS://FILES.example:8443/b", source),
            "HTTPS://me:pw@FILES.example:8443/b");
  // Another host, port or scheme never sees them.
  EXPECT_EQ(WithUserInfoOf("https://mirror.example:8443/b", source),
            "https://mirror.example:8443/b");
  EXPECT_EQ(WithUserInfoOf("https://files.example/b", source), "https://files.example/b");
  EXPECT_EQ(WithUserInfoOf("http://files.example:8443/b", source), "http://files.example:8443/b");
  // An address with its own stays as it is; a source without any gives none.
  EXPECT_EQ(WithUserInfoOf("https://other:x@files.example:8443/b", source),
            "https://other:x@files.example:8443/b");
  EXPECT_EQ(WithUserInfoOf("https://files.example:8443/b", "https://files.example:8443/a"),
            "https://files.example:8443/b");
}

TEST(AddressTextTest, ControlCharactersAreFound) {
  EXPECT_FALSE(HasControlCharacter("https://host/p a?q=é"));
  EXPECT_TRUE(HasControlCharacter(std::string("https://host/p\0x", 16)));
  EXPECT_TRUE(HasControlCharacter("https://host/p\r\nX-Evil: 1"));
  EXPECT_TRUE(HasControlCharacter("https://host/\t"));
  EXPECT_TRUE(HasControlCharacter("https://host/\x7f"));
}

}  // namespace
