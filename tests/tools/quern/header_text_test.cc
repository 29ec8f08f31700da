#include "tools/quern/header_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quern_cli {
namespace {

TEST(ShowHeaderLinesTest, CredentialsAndTokensAreCut) {
  struct Case {
    bool outgoing;
    const char* lines;
    const char* shown;
  } cases[] = {
      {true, "GET /f.bin HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n",
       "> GET /f.bin HTTP/1.1\n> Host: h\n> Accept: */*\n"},
      {true, "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n", "> Authorization: Basic [cut]\n"},
      {true, "Proxy-Authorization: Bearer abc.def\r\n", "> Proxy-Authorization: Bearer [cut]\n"},
      {true, "authorization: opaque\r\n", "> authorization: [cut]\n"},
      {true, "Cookie: sid=42; theme=dark\r\n", "> Cookie: [cut]\n"},
      {true, "X-Api-Key: k123\r\nX-Auth-Token: t456\r\nX-Token: secret\r\n",
       "> X-Api-Key: [cut]\n> X-Auth-Token: [cut]\n> X-Token: [cut]\n"},
      {true, "GET /f.bin?token=abc&name=x.bin&X-Amz-Signature=f00#frag HTTP/1.1\r\n",
       "> GET /f.bin?token=[cut]&name=x.bin&X-Amz-Signature=[cut]#frag HTTP/1.1\n"},
      {false, "HTTP/1.1 302 Found\r\nSet-Cookie: sid=42\r\nLocation: /g?access_token=z&a=b\r\n",
       "< HTTP/1.1 302 Found\n< Set-Cookie: [cut]\n< Location: /g?access_token=[cut]&a=b\n"},
      {false, "HTTP/1.1 200 OK\nContent-Length: 10\n", "< HTTP/1.1 200 OK\n< Content-Length: 10\n"},
      {false, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\n",
       "< HTTP/1.1 401 Unauthorized\n< WWW-Authenticate: Basic realm=\"files\"\n"},
      {false, "\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(ShowHeaderLines(c.outgoing, c.lines), c.shown);
  }
}

TEST(CutUrlSecretsTest, AddressesInALogLineLoseTheirSecrets) {
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {"URL: http://h/f.bin?x=1&token=abc.", "URL: http://h/f.bin?x=1&token=[cut]."},
      {"via https://u:pw@proxy:3128/ and http://h/a?sig=1 then",
       "via https://u:[cut]@proxy:3128/ and http://h/a?sig=[cut] then"},
      {"http://user@h/f keeps a bare user", "http://user@h/f keeps a bare user"},
      {"no address here", "no address here"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutUrlSecrets(c.line), c.shown);
}

}  // namespace
}  // namespace quern_cli
