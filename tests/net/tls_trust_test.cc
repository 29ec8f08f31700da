#include "net/tls_trust.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "net/http_client.h"
#include "tests/net/client_test_util.h"
#include "tests/support/environment.h"
#include "tests/support/programmable_server.h"
#include "tests/support/test_pki.h"

namespace {

using test_support::ProgrammableServer;
using Tls = ProgrammableServer::Tls;

struct TrustCase {
  const char* name;
  Tls tls;
  bool trust_test_ca;
  int result;
};

void PrintTo(const TrustCase& c, std::ostream* os) {
  *os << c.name;
}

class TlsTrustTest : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TlsTrustTest, PeerAndHostNameAreVerified) {
  const TrustCase& c = GetParam();
  if (!c.trust_test_ca) {
    ASSERT_TRUE(test_support::UnsetEnv("PELORA_CA_BUNDLE"));
  }
  ProgrammableServer server(c.tls, [](const ProgrammableServer::Request&) {
    return ProgrammableServer::Reply{.body = "secret"};
  });
  ASSERT_TRUE(server.Start());
  Http::Client client;
  net_test::Outcome out = net_test::Send(client, net_test::MakeRequest(server.Url("/")));
  EXPECT_EQ(out.result, c.result);
  if (c.result != Http::kOk) {
    EXPECT_EQ(out.body, "");
    EXPECT_EQ(server.Requests().size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TlsTrustTest,
    ::testing::Values(TrustCase{"TrustedCa", Tls::kOn, true, Http::kOk},
                      TrustCase{"UntrustedCa", Tls::kUntrusted, true,
                                CURLE_PEER_FAILED_VERIFICATION},
                      TrustCase{"WrongHost", Tls::kWrongHost, true, CURLE_PEER_FAILED_VERIFICATION},
                      // The system store does not know the test CA.
                      TrustCase{"SystemStore", Tls::kOn, false, CURLE_PEER_FAILED_VERIFICATION}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(TrustedCaFileTest, NamesTheBundleOnlyWhenSetAndNotEmpty) {
  ASSERT_TRUE(test_support::SetEnv("PELORA_CA_BUNDLE", "/some/ca.pem"));
  EXPECT_EQ(Http::TrustedCaFile(), "/some/ca.pem");
  ASSERT_TRUE(test_support::SetEnv("PELORA_CA_BUNDLE", ""));
  EXPECT_EQ(Http::TrustedCaFile(), "");
  ASSERT_TRUE(test_support::UnsetEnv("PELORA_CA_BUNDLE"));
  EXPECT_EQ(Http::TrustedCaFile(), "");
  test_support::TrustTestCa();
  EXPECT_EQ(Http::TrustedCaFile(), test_support::TestPki::Get().ca_file);
}

}  // namespace
