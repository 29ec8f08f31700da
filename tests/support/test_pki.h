#pragma once

#include <string>

namespace test_support {

// A throwaway certificate authority and server certificates, made with the
// openssl tool once per build tree (under a lock, so parallel test processes
// share one set). Paths are absolute PEM files.
struct TestPki {
  std::string ca_file;      // the CA the tests trust
  std::string server_cert;  // for 127.0.0.1, ::1 and localhost, signed by ca_file
  std::string server_key;
  std::string wrong_host_cert;  // signed by ca_file, but only for "wrong.pelora.test"
  std::string wrong_host_key;
  std::string untrusted_cert;  // for 127.0.0.1 and localhost, signed by another CA
  std::string untrusted_key;
  std::string untrusted_ca_file;  // the CA that signed untrusted_cert (trusted by nobody)
  std::string dir;                // folder holding all of the above

  // Made on first use; a failure is fatal to the test process (nothing can run without it).
  static const TestPki& Get();
};

// Points the process's trust setting at the test CA (PELORA_CA_BUNDLE). It changes the
// environment, so call it before the test starts threads (in SetUp, say).
void TrustTestCa();

}  // namespace test_support
