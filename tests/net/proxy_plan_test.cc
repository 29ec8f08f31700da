#include "net/proxy_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace {

const char* const kProxyVariables[] = {"http_proxy",  "https_proxy", "all_proxy", "HTTP_PROXY",
                                       "HTTPS_PROXY", "ALL_PROXY",   "no_proxy",  "NO_PROXY"};

// The proxy variables as a case sets them, the process's own restored after.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::map<std::string, std::string>& values) {
    // An empty variable counts as unset, for libcurl as for the plan.
    for (const char* name : kProxyVariables) {
      saved_[name] = platform::GetEnvironment(name);
      platform::SetEnvironment(name, "");
    }
    for (const auto& [name, value] : values) platform::SetEnvironment(name, value);
  }
  ~ProxyVariables() {
    for (const auto& [name, value] : saved_) platform::SetEnvironment(name, value.value_or(""));
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Which variables decide, as libcurl reads them: the scheme's own (for http
// only the lower-case one), then all_proxy; anything else leaves the choice
// to the system's setting, or a direct connection.
TEST(ProxyPlanTest, TheVariablesDecideAsLibcurlReadsThem) {
  struct Case {
    std::map<std::string, std::string> variables;
    const char* url;
    Http::ProxySource expected;
    const char* why;  // a part of the plan's reason
  };
  const std::vector<Case> cases = {
      {{{"https_proxy", "http://p:1"}},
       "https://a.test/x",
       Http::ProxySource::kEnvironment,
       "https_proxy"},
      {{{"HTTPS_PROXY", "http://p:1"}},
       "HTTPS://a.test/x",
       Http::ProxySource::kEnvironment,
       "HTTPS_PROXY"},
      {{{"http_proxy", "http://p:1"}},
       "http://a.test/x",
       Http::ProxySource::kEnvironment,
       "http_proxy"},
      // libcurl never takes HTTP_PROXY: a CGI request's "Proxy:" header can set it.
      {{{"HTTP_PROXY", "http://p:1"}}, "http://a.test/x", Http::ProxySource::kDirect, "no proxy"},
      {{{"all_proxy", "socks5://p:1"}},
       "https://a.test/x",
       Http::ProxySource::kEnvironment,
       "all_proxy"},
      // Another scheme's variable, an empty one, or no_proxy alone name no proxy.
      {{{"http_proxy", "http://p:1"}}, "https://a.test/x", Http::ProxySource::kDirect, "no proxy"},
      {{{"https_proxy", ""}}, "https://a.test/x", Http::ProxySource::kDirect, "no proxy"},
      {{{"no_proxy", "*"}}, "https://a.test/x", Http::ProxySource::kDirect, "no proxy"},
  };
  // Where names ignore case (Windows), HTTP_PROXY is http_proxy: rows that
  // tell the two apart say nothing there.
  platform::SetEnvironment("pelora_case_probe", "1");
  const bool names_ignore_case = platform::GetEnvironment("PELORA_CASE_PROBE").has_value();
  platform::SetEnvironment("pelora_case_probe", "");
  for (const Case& c : cases) {
    const bool upper_case_row = c.variables.count("HTTP_PROXY") + c.variables.count("HTTPS_PROXY");
    if (names_ignore_case && upper_case_row) continue;
    SCOPED_TRACE(c.url + std::string(" ") + c.why);
    ProxyVariables variables(c.variables);
    const Http::ProxyPlan plan = Http::PlanProxy(c.url, /*use_system=*/false);
    EXPECT_EQ(plan.source, c.expected);
    EXPECT_NE(plan.why.find(c.why), std::string::npos) << plan.why;
    EXPECT_TRUE(plan.routes.empty());
    EXPECT_EQ(plan.Count(), 1u);
  }
}

// A set variable wins before the system is even asked.
TEST(ProxyPlanTest, AVariableWinsOverTheSystemSetting) {
  ProxyVariables variables(std::map<std::string, std::string>{{"https_proxy", "http://p:1"}});
  EXPECT_EQ(Http::PlanProxy("https://a.test/x", /*use_system=*/true).source,
            Http::ProxySource::kEnvironment);
}

// The debug line names the way but never a secret: no credentials of the
// proxy, no path or query of the address (signed addresses carry tokens).
TEST(ProxyPlanTest, TheDebugLineLeavesSecretsOut) {
  Http::ProxyPlan plan;
  plan.source = Http::ProxySource::kSystem;
  plan.routes = {"http://user:secret@proxy.test:3128", ""};
  plan.why = "PAC";
  const std::string first =
      Http::DescribeProxyRoute("https://u:pw@cdn.test:8443/p/f.exe?token=abc#x", plan, 0);
  EXPECT_EQ(first,
            "Proxy for https://cdn.test:8443: proxy http://proxy.test:3128 (1 of 2), by PAC\n");
  const std::string second = Http::DescribeProxyRoute("https://cdn.test/f", plan, 1);
  EXPECT_EQ(second, "Proxy for https://cdn.test: direct (2 of 2), by PAC\n");
  EXPECT_EQ(plan.Count(), 2u);
}

TEST(ProxyPlanTest, OnlyTheWaysOwnFailuresMoveToTheNextWay) {
  for (CURLcode code : {CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_CONNECT, CURLE_PROXY}) {
    EXPECT_TRUE(Http::IsProxyRouteFailure(code)) << code;
  }
  // The server's own answers and the trust check are the same on every way.
  for (CURLcode code : {CURLE_OK, CURLE_PEER_FAILED_VERIFICATION, CURLE_HTTP_RETURNED_ERROR,
                        CURLE_ABORTED_BY_CALLBACK, CURLE_WRITE_ERROR}) {
    EXPECT_FALSE(Http::IsProxyRouteFailure(code)) << code;
  }
}

}  // namespace
