/*
 * Hands out the paths of the test certificates, having them made first if need be. The first
 * TestPki::Get runs Make, which ends the process unless the set is complete; later calls return
 * the same object.
 */
#include "tests/support/test_pki.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/environment.h"
#include "tests/support/test_pki_files.h"

namespace test_support {
namespace {

// Every file name used in Make has to be listed here, or a set lacking it would pass as complete.
constexpr const char* kFiles[] = {"ca.pem",        "ca.key",         "server.pem",
                                  "server.key",    "wrong-host.pem", "wrong-host.key",
                                  "untrusted.pem", "untrusted.key",  "other-ca.pem"};

}  // namespace

bool TestPkiComplete(const std::string& dir) {
  std::error_code ec;
  for (const char* name : kFiles) {
    // An error while looking counts as a missing file.
    if (!std::filesystem::exists(dir + "/" + name, ec)) return false;
  }
  return true;
}

namespace {

TestPki Make() {
  const std::string dir = PELORA_TEST_PKI_DIR;
  if (!EnsureTestPkiFiles(dir) || !TestPkiComplete(dir)) {
    std::fprintf(stderr, "test PKI: no complete set in %s\n", dir.c_str());
    std::abort();
  }

  TestPki pki;
  pki.dir = dir;
  pki.ca_file = dir + "/ca.pem";
  pki.server_cert = dir + "/server.pem";
  pki.server_key = dir + "/server.key";
  pki.wrong_host_cert = dir + "/wrong-host.pem";
  pki.wrong_host_key = dir + "/wrong-host.key";
  pki.untrusted_cert = dir + "/untrusted.pem";
  pki.untrusted_key = dir + "/untrusted.key";
  pki.untrusted_ca_file = dir + "/other-ca.pem";
  return pki;
}

}  // namespace

const TestPki& TestPki::Get() {
  // Initialised once even when several threads call at the same time.
  static const TestPki pki = Make();
  return pki;
}

void TrustTestCa() {
  SetEnv("PELORA_CA_BUNDLE", TestPki::Get().ca_file);
}

}  // namespace test_support
