// The built `quern` program against nginx on loopback: exit statuses, the
// hash check, headers, trust, resume after a signal and the default names.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nginx_server.h"
#include "tests/support/programmable_server.h"
#include "tests/support/squid_proxy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pki.h"

namespace {

using test_support::FileExists;
using test_support::NginxServer;
using test_support::ReadFile;
using test_support::RunCommand;
using test_support::TestPki;

constexpr char kQuern[] = QUERN_BINARY;

// One quern process with stdout and stderr going to files.
class QuernProcess {
 public:
  QuernProcess(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& log_prefix, const std::string& stdin_path = "/dev/null")
      : out_path_(log_prefix + ".out"), err_path_(log_prefix + ".err") {
    std::vector<std::string> all = {kQuern};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = ::open(stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
          ::dup2(err, 2) < 0) {
        ::_exit(127);
      }
      ::execv(kQuern, argv.data());
      ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
  }
  ~QuernProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }

  pid_t pid() const { return pid_; }

  // The exit status (128 + n after signal n); -1 and a killed process after the time-out.
  int Wait(int timeout_ms = 60000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (status_ < 0) {
      int raw = 0;
      pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &raw, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  // Bytes the process has written to files so far (Linux /proc accounting).
  uint64_t BytesWritten() const {
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
      if (key == "wchar:") return value;
    }
    return 0;
  }

  std::string Stdout() const { return ReadFile(out_path_); }
  std::string Stderr() const { return ReadFile(err_path_); }

 private:
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
  int status_ = -1;
};

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class QuernCliTest : public test_support::TempDirTest {
 protected:
  static constexpr uint64_t kFileSize = 4 << 20;

  void SetUp() override {
    // The trust setting comes from --ca-file only.
    ::unsetenv("PELORA_CA_BUNDLE");
    www_ = temp_.Join("www");
    ASSERT_EQ(::mkdir(www_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((www_ + "/files").c_str(), 0755), 0);
    ASSERT_TRUE(test_support::WriteRandomFile(www_ + "/file.bin", kFileSize, 7));
    ASSERT_TRUE(test_support::WriteRandomFile(www_ + "/files/a b.bin", 300000, 8));
    ASSERT_TRUE(test_support::WriteFile(www_ + "/index.html", "<p>index</p>\n"));
    NginxServer::Options options;
    options.root = www_;
    options.extra_server_conf = "    location /slow/ { alias " + www_ + "/; limit_rate 512k; }\n" +
                                "    location /ua/ {\n"
                                "      if ($http_user_agent != \"agent/7\") { return 403; }\n"
                                "      alias " +
                                www_ +
                                "/;\n"
                                "    }\n"
                                "    location /auth/ {\n"
                                // "u:p" in Basic, as a netrc entry gives it
                                "      if ($http_authorization != \"Basic dTpw\") { return 401; }\n"
                                "      alias " +
                                www_ +
                                "/;\n"
                                "    }\n"
                                "    location /to-localhost/ {\n"
                                "      return 302 http://localhost:$server_port/auth/file.bin;\n"
                                "    }\n"
                                "    location /private/ {\n"
                                "      if ($http_x_token != \"secret\") { return 403; }\n"
                                "      alias " +
                                www_ +
                                "/;\n"
                                "    }\n";
    server_ = std::make_unique<NginxServer>(options);
    ASSERT_TRUE(server_->Start());
    ca_file_ = TestPki::Get().ca_file;
  }

  std::string Md5Of(const std::string& path) {
    return RunCommand("md5sum '" + path + "' | cut -c1-32");
  }

  std::string Sha256Of(const std::string& path) {
    return RunCommand("sha256sum '" + path + "' | cut -c1-64");
  }

  std::string NewFolder(const std::string& name) {
    std::string path = temp_.Join(name);
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
    return path;
  }

  std::string www_;
  std::string ca_file_;
  std::unique_ptr<NginxServer> server_;
};

TEST_F(QuernCliTest, ExitStatusAndMessageFollowTheResult) {
  std::string md5 = Md5Of(www_ + "/file.bin");
  std::string sha256 = Sha256Of(www_ + "/file.bin");
  ASSERT_EQ(md5.size(), 33u);  // with the newline
  md5.pop_back();
  sha256.pop_back();
  std::string upper_sha256 = sha256;
  for (char& c : upper_sha256) c = static_cast<char>(std::toupper(c));
  const std::string wrong_md5(32, '0');

  struct Case {
    const char* name;
    std::vector<std::string> args;  // -o and the URL are added
    std::string url;
    int status;
    const char* in_stderr;  // "" = stderr must be empty
    const char* not_in_stderr = nullptr;
  } cases[] = {
      {"right_md5",
       {"-x", "4", "--slice-size", "1M", "--ca-file", ca_file_, "--md5", md5},
       server_->HttpsUrl("/file.bin"),
       0,
       "saved"},
      {"right_sha256_quiet",
       {"-q", "--ca-file", ca_file_, "--sha256", upper_sha256},
       server_->HttpsUrl("/file.bin"),
       0,
       ""},
      {"wrong_md5",
       {"-x", "3", "--slice-size", "512K", "--md5", wrong_md5},
       server_->HttpUrl("/file.bin"),
       8,
       " [HASH_VERIFY_NOT_PASS]\n"},
      {"wrong_md5_promises_no_resume",
       {"--md5", wrong_md5},
       server_->HttpUrl("/file.bin"),
       8,
       "the next run downloads it anew"},
      {"untrusted",
       {"--retries", "0"},
       server_->HttpsUrl("/file.bin"),
       5,
       " [FETCH_FILE_INFO_FAILED]\n"},
      {"untrusted_says_why",
       {"--retries", "0"},
       server_->HttpsUrl("/file.bin"),
       5,
       "quern: the server's certificate is not trusted"},
      {"missing_says_404_first",
       {"--retries", "0"},
       server_->HttpUrl("/nothing.bin"),
       6,
       "quern: the server answered 404 Not Found [FETCH_FILE_INFO_FAILED]\n",
       "could not be reached"},
      {"refused_connection",
       {"--retries", "0"},
       "http://127.0.0.1:1/file.bin",
       4,
       "quern: the connection was refused"},
      {"file_scheme",
       {"--retries", "0"},
       "file:///etc/hostname",
       4,
       "a scheme other than http or https"},
      {"header_sent",
       {"--header", "X-Token: secret", "--md5", md5, "-q"},
       server_->HttpUrl("/private/file.bin"),
       0,
       ""},
      {"header_missing",
       {"--retries", "0"},
       server_->HttpUrl("/private/file.bin"),
       6,
       "quern: the server answered 403 Forbidden [FETCH_FILE_INFO_FAILED]\n"},
      {"verbose", {"--verbose", "--md5", md5}, server_->HttpUrl("/file.bin"), 0, "[quern] "},
      {"verbose_headers_cut",
       {"-v", "--header", "X-Token: secret", "--md5", md5},
       server_->HttpUrl("/private/file.bin"),
       0,
       "> X-Token: [cut]\n",
       "secret"},
      {"verbose_shows_replies",
       {"-v", "-x", "2", "--slice-size", "1M", "--md5", md5},
       server_->HttpUrl("/file.bin"),
       0,
       "< HTTP/1.1 206 Partial Content\n"},
      {"verbose_shows_requests",
       {"-v", "--md5", md5},
       server_->HttpUrl("/file.bin?x=1&token=abc"),
       0,
       "> GET /file.bin?x=1&token=[cut] HTTP/1.1\n",
       "abc"},
      {"user_agent",
       {"-U", "agent/7", "-q", "--md5", md5},
       server_->HttpUrl("/ua/file.bin"),
       0,
       ""},
      {"default_user_agent_refused",
       {"--retries", "0"},
       server_->HttpUrl("/ua/file.bin"),
       6,
       "the server answered 403 Forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output = temp_.Join(std::string(c.name) + ".bin");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", output, c.url});
    QuernProcess quern(args, temp_.path(), temp_.Join(c.name));
    EXPECT_EQ(quern.Wait(), c.status);
    std::string err = quern.Stderr();
    if (*c.in_stderr == '\0') {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.in_stderr), std::string::npos) << err;
    }
    if (c.not_in_stderr != nullptr) {
      EXPECT_EQ(err.find(c.not_in_stderr), std::string::npos) << err;
    }
    if (c.status == 0) {
      EXPECT_EQ(Md5Of(output), md5 + "\n");
      EXPECT_FALSE(FileExists(output + ".quern"));
    } else {
      EXPECT_FALSE(FileExists(output));
      // A failure is one line naming the result, nothing else.
      EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    }
  }
}

TEST_F(QuernCliTest, HelpAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool to_stdout;
    const char* text;
  } cases[] = {
      {{"--help"}, 0, true, "--connections"},
      {{"--version"}, 0, true, "quern "},
      {{"--help"}, 0, true, "  8    the file does not match the expected digest"},
      {{}, 2, false, "URL"},
      {{"-x", "101", "http://127.0.0.1:1/f"}, 2, false, "connections"},
      {{"--md5", "xyz", "http://127.0.0.1:1/f"}, 2, false, "--md5"},
      {{"-o", "one.bin", "http://127.0.0.1:1/a", "http://127.0.0.1:1/b"},
       2,
       false,
       "-o names one file, but 2 URLs were given"},
      {{"-i", "/nonexistent/list"}, 2, false, "-i: cannot read /nonexistent/list"},
  };
  int index = 0;
  for (const Case& c : cases) {
    QuernProcess quern(c.args, temp_.path(), temp_.Join("usage" + std::to_string(index++)));
    EXPECT_EQ(quern.Wait(), c.status);
    std::string text = c.to_stdout ? quern.Stdout() : quern.Stderr();
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
  EXPECT_EQ(ListFolder(temp_.path()).size(), 2 * std::size(cases) + 1) << "only logs and www";
}

// Interrupted part-way by each signal, then run again with the same command:
// the first run exits 130 and leaves a resumable download; the second
// fetches only the rest and the file is whole.
TEST_F(QuernCliTest, ResumesAfterSigintAndSigterm) {
  const std::string md5 = Md5Of(www_ + "/file.bin").substr(0, 32);
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::string cwd = NewFolder("resume" + std::to_string(signal));
    std::vector<std::string> args = {
        "-x",    "2", "--slice-size", "2M",
        "--md5", md5, "--verbose",    server_->HttpUrl("/slow/file.bin")};
    const int requests_before = server_->RequestCount();
    {
      QuernProcess first(args, cwd, cwd + "-first");
      // nginx sends a second's worth at once, then 512 KiB/s per connection: shortly
      // after the transfers began each slice has part of its bytes and needs seconds more.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (first.Stderr().find("[quern] Start downloading.") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      ::kill(first.pid(), signal);
      EXPECT_EQ(first.Wait(), 130);
      EXPECT_NE(first.Stderr().find("run the same command again to resume"), std::string::npos)
          << first.Stderr();
    }
    EXPECT_FALSE(FileExists(cwd + "/file.bin"));
    EXPECT_TRUE(FileExists(cwd + "/file.bin.quern"));

    // Aborted transfers reach the log once nginx notices; count them before the second run.
    int settled = server_->RequestCount();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int now = server_->RequestCount();
      if (now == settled && now > requests_before) break;
      settled = now;
    }
    const uint64_t sent_before = server_->BytesSent();

    QuernProcess second(args, cwd, cwd + "-second");
    EXPECT_EQ(second.Wait(), 0) << second.Stderr();
    const uint64_t fetched = server_->BytesSent() - sent_before;
    EXPECT_GT(fetched, 0u);
    EXPECT_LT(fetched, kFileSize);
    EXPECT_EQ(Md5Of(cwd + "/file.bin"), md5 + "\n");
    EXPECT_EQ(ListFolder(cwd), std::vector<std::string>{"file.bin"});
  }
}

TEST_F(QuernCliTest, NamesTheOutputAfterTheUrl) {
  struct Case {
    const char* path;
    const char* name;
    const char* source;  // served file, under www
  } cases[] = {
      {"/file.bin", "file.bin", "file.bin"},
      {"/files/a%20b.bin?name=x.bin#y", "a b.bin", "files/a b.bin"},
      {"/", "127.0.0.1", "index.html"},
      {"/files/..", "%2E%2E", "index.html"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string cwd = NewFolder("names" + std::to_string(index++));
    QuernProcess quern({"-q", server_->HttpUrl(c.path)}, cwd, cwd + "-log");
    EXPECT_EQ(quern.Wait(), 0) << quern.Stderr();
    EXPECT_EQ(ListFolder(cwd), std::vector<std::string>{c.name});
    EXPECT_EQ(ReadFile(cwd + "/" + c.name), ReadFile(www_ + "/" + c.source));
  }
}

// A server that refuses ranges breaks off the first GET; the retry starts
// over from byte 0 with a head that differs. The digest is that of the first
// version: the saved file would be the second, so the run must fail.
TEST_F(QuernCliTest, AStreamThatStartsOverIsHashedAnew) {
  const std::string first = test_support::RandomBytes(3 << 20, 71);
  std::string second = first;
  second.replace(0, 4096, test_support::RandomBytes(4096, 72));
  for (const bool same : {false, true}) {
    SCOPED_TRACE(same ? "the retry brings the same bytes" : "the retry brings another head");
    auto gets = std::make_shared<std::atomic<int>>(0);
    test_support::ProgrammableServer server(
        test_support::ProgrammableServer::Tls::kOn,
        [&, gets](const test_support::ProgrammableServer::Request& r) {
          test_support::ProgrammableServer::Reply reply;
          reply.header_lines = {"Accept-Ranges: none"};
          const int before = r.method == "GET" ? gets->fetch_add(1) : 1;
          reply.body = before == 0 || same ? first : second;
          if (before == 0) {
            // Slowly enough for the hashing along to follow the first GET.
            reply.close_after = 2 << 20;
            reply.rate = 8 << 20;
          }
          return reply;
        });
    ASSERT_TRUE(server.Start());
    const std::string cwd = NewFolder(same ? "restart-same" : "restart-other");
    test_support::WriteFile(cwd + "-first", first);
    std::string digest = Sha256Of(cwd + "-first");
    digest.pop_back();
    // One connection, so the cache is written out (and hashed) mid-way.
    QuernProcess quern({"-x", "1", "--ca-file", ca_file_, "--sha256", digest, "-o", cwd + "/f.bin",
                        server.Url("/f.bin")},
                       cwd, cwd + "-log");
    if (same) {
      EXPECT_EQ(quern.Wait(), 0) << quern.Stderr();
      EXPECT_TRUE(ReadFile(cwd + "/f.bin") == first);
    } else {
      EXPECT_EQ(quern.Wait(), 8) << quern.Stderr();
      EXPECT_NE(quern.Stderr().find("HASH_VERIFY_NOT_PASS"), std::string::npos) << quern.Stderr();
      EXPECT_FALSE(FileExists(cwd + "/f.bin"));
    }
    EXPECT_GE(*gets, 2);
  }
}

// Sets an environment variable for the children started in its scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// A proxy that wants a password reads the same over http and https, and
// says whether it asked for one or refused the one given; an HTTPS proxy
// signed by a private CA is trusted with --proxy-ca-file, and without it the
// message names the proxy, not the server.
TEST_F(QuernCliTest, ProxyFailuresNameTheProxy) {
  using test_support::ProgrammableServer;
  auto refuse = [](const ProgrammableServer::Request&) {
    return ProgrammableServer::Reply{
        .status = 407, .header_lines = {"Proxy-Authenticate: Basic realm=\"p\""}, .body = "auth"};
  };
  ProgrammableServer plain(ProgrammableServer::Tls::kOff, refuse);
  ProgrammableServer tls(ProgrammableServer::Tls::kOn, refuse);
  ASSERT_TRUE(plain.Start());
  ASSERT_TRUE(tls.Start());
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");
  const std::string plain_proxy = "127.0.0.1:" + std::to_string(plain.port());
  const std::string tls_proxy = "https://127.0.0.1:" + std::to_string(tls.port());
  struct Case {
    const char* name;
    std::string proxy;
    std::vector<std::string> args;
    const char* in_stderr;
  } cases[] = {
      {"http, no password",
       "http://" + plain_proxy,
       {server_->HttpUrl("/file.bin")},
       "the proxy asked for a password"},
      {"https, no password",
       "http://" + plain_proxy,
       {"--ca-file", ca_file_, server_->HttpsUrl("/file.bin")},
       "the proxy asked for a password"},
      {"http, a password",
       "http://u:secret@" + plain_proxy,
       {server_->HttpUrl("/file.bin")},
       "the proxy refused the password"},
      {"https, a password",
       "http://u:secret@" + plain_proxy,
       {"--ca-file", ca_file_, server_->HttpsUrl("/file.bin")},
       "the proxy refused the password"},
      {"https proxy, its CA not trusted",
       tls_proxy,
       {"--ca-file", ca_file_, server_->HttpsUrl("/file.bin")},
       "the proxy's certificate"},
      {"https proxy, its CA trusted",
       tls_proxy,
       {"--ca-file", ca_file_, "--proxy-ca-file", ca_file_, server_->HttpsUrl("/file.bin")},
       "the proxy asked for a password"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv http("http_proxy", c.proxy);
    ScopedEnv https("https_proxy", c.proxy);
    const std::string cwd = NewFolder("proxy" + std::to_string(index++));
    std::vector<std::string> args = {"--retries", "0", "-o", cwd + "/f.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    QuernProcess quern(args, cwd, cwd + "-log");
    // The proxy's status is a status; its certificate a failed secure connection.
    const bool certificate = std::string(c.in_stderr) == "the proxy's certificate";
    EXPECT_EQ(quern.Wait(), certificate ? 5 : 6) << quern.Stderr();
    EXPECT_NE(quern.Stderr().find(c.in_stderr), std::string::npos) << quern.Stderr();
    EXPECT_EQ(quern.Stderr().find("server's certificate"), std::string::npos) << quern.Stderr();
  }
}

// A server that answers every range with another one: the message names
// both ranges and promises no resume, which would fail the same way.
TEST_F(QuernCliTest, ARefusedRangeIsNamedAndPromisesNoResume) {
  using test_support::ProgrammableServer;
  const std::string data = test_support::RandomBytes(3 << 20, 73);
  ProgrammableServer server(
      ProgrammableServer::Tls::kOff, [&data](const ProgrammableServer::Request& r) {
        ProgrammableServer::Reply reply = ProgrammableServer::FileReply(data, r);
        // Only the last slice's range is answered wrongly.
        if (reply.status == 206 && r.Header("Range") == "bytes=2097152-") {
          reply.header_lines = {"Content-Range: bytes 0-1048575/3145728"};
          reply.body = data.substr(0, 1 << 20);
        }
        return reply;
      });
  ASSERT_TRUE(server.Start());
  const std::string cwd = NewFolder("ranges");
  QuernProcess quern({"-x", "3", "--slice-size", "1M", "-o", cwd + "/f.bin", server.Url("/f.bin")},
                     cwd, cwd + "-log");
  EXPECT_EQ(quern.Wait(), 6) << quern.Stderr();
  const std::string err = quern.Stderr();
  EXPECT_NE(err.find("asked for bytes 2097152-"), std::string::npos) << err;
  EXPECT_NE(err.find("received Content-Range: bytes 0-1048575/3145728"), std::string::npos) << err;
  EXPECT_EQ(err.find("resume"), std::string::npos) << err;
}

// A server without ranges that breaks off every time: the kept bytes can
// never be continued, so no resume is promised.
TEST_F(QuernCliTest, NoResumeIsPromisedWhereNoneCanFollow) {
  using test_support::ProgrammableServer;
  const std::string data = test_support::RandomBytes(1 << 20, 74);
  ProgrammableServer server(ProgrammableServer::Tls::kOff,
                            [&data](const ProgrammableServer::Request&) {
                              ProgrammableServer::Reply reply;
                              reply.header_lines = {"Accept-Ranges: none"};
                              reply.body = data;
                              reply.close_after = 1000;
                              return reply;
                            });
  ASSERT_TRUE(server.Start());
  const std::string cwd = NewFolder("no-resume");
  QuernProcess quern({"-o", cwd + "/f.bin", server.Url("/f.bin")}, cwd, cwd + "-log");
  EXPECT_EQ(quern.Wait(), 4) << quern.Stderr();
  EXPECT_NE(quern.Stderr().find("SLICE_DOWNLOAD_FAILED"), std::string::npos) << quern.Stderr();
  EXPECT_EQ(quern.Stderr().find("resume"), std::string::npos) << quern.Stderr();
}

// quern keeps curl's convention: the desktop's proxy setting only when asked.
TEST_F(QuernCliTest, TheDesktopProxyIsTakenOnlyWithSystemProxy) {
  test_support::SquidProxy squid({server_->https_port()});
  ASSERT_TRUE(squid.Start());
  const std::string settings = temp_.Join("config/glib-2.0/settings");
  ASSERT_EQ(RunCommand("mkdir -p '" + settings + "' && echo ok"), "ok\n");
  ASSERT_TRUE(test_support::WriteFile(settings + "/keyfile",
                                      "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
                                      "[system/proxy/https]\nhost='127.0.0.1'\nport=" +
                                          std::to_string(squid.port()) + "\n"));
  const std::map<std::string, std::string> desktop = {{"XDG_CONFIG_HOME", temp_.Join("config")},
                                                      {"GSETTINGS_BACKEND", "keyfile"},
                                                      {"XDG_CURRENT_DESKTOP", "GNOME"}};
  for (const auto& [name, value] : desktop) ::setenv(name.c_str(), value.c_str(), 1);
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy"}) {
    ::unsetenv(name);
  }
  struct Case {
    const char* name;
    bool system_proxy;
    size_t connects;
  } cases[] = {{"variables_only", false, 0}, {"system_proxy", true, 1}};
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-q", "--ca-file", ca_file_, "-o", temp_.Join(c.name)};
    if (c.system_proxy) args.push_back("--system-proxy");
    args.push_back(server_->HttpsUrl("/file.bin"));
    QuernProcess quern(args, temp_.path(), temp_.Join(c.name));
    ASSERT_EQ(quern.Wait(), 0) << quern.Stderr();
    EXPECT_EQ(ReadFile(temp_.Join(c.name)), ReadFile(www_ + "/file.bin"));
    size_t connects = 0;
    for (const std::string& line : squid.AccessLog()) {
      connects += line.find(" CONNECT ") != std::string::npos;
    }
    // Squid logs a tunnel when it closes; each connection of the run is one.
    if (c.connects == 0) {
      EXPECT_EQ(connects - before, 0u);
    } else {
      EXPECT_GE(connects - before, c.connects) << squid.ErrorLog();
    }
    before = connects;
  }
  for (const auto& [name, value] : desktop) ::unsetenv(name.c_str());
}

}  // namespace

namespace {

// Waits (bounded) until the process's stderr holds `text`.
bool WaitForStderr(const QuernProcess& quern, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (quern.Stderr().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int64_t ModificationTime(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : -1;
}

TEST_F(QuernCliTest, SeveralUrlsFromTheCommandLineAListAndAFolder) {
  const std::string list = temp_.Join("list.txt");
  ASSERT_TRUE(test_support::WriteFile(list, "# files\n\n" + server_->HttpUrl("/file.bin") + "\n  " +
                                                server_->HttpUrl("/files/a%20b.bin") + "  \n"));
  const std::string existing = NewFolder("existing");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_path;
    int status;
    std::string folder;              // relative to the case's folder
    std::vector<std::string> saved;  // what the folder holds after the run
    const char* in_stderr;
  } cases[] = {
      {"urls, a list and -d that is made",
       {"-q", "-d", "dl/sub", server_->HttpUrl("/index.html"), "-i", list},
       "/dev/null",
       0,
       "dl/sub",
       {"a b.bin", "file.bin", "index.html"},
       ""},
      {"the list from stdin", {"-q", "-i", "-"}, list, 0, ".", {"a b.bin", "file.bin"}, ""},
      {"-o naming an existing folder",
       {"-q", "-o", existing, server_->HttpUrl("/file.bin"), server_->HttpUrl("/index.html")},
       "/dev/null",
       0,
       existing,
       {"file.bin", "index.html"},
       ""},
      {"one of them missing: the first failure's status, the rest still saved",
       {"-q", "--retries", "0", "-d", "dl", server_->HttpUrl("/nothing.bin"),
        server_->HttpUrl("/file.bin")},
       "/dev/null",
       6,
       "dl",
       {"file.bin"},
       "quern: the server answered 404 Not Found"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cwd = NewFolder("several" + std::to_string(index++));
    QuernProcess quern(c.args, cwd, cwd + "-log", c.stdin_path);
    EXPECT_EQ(quern.Wait(), c.status) << quern.Stderr();
    if (*c.in_stderr == '\0') {
      EXPECT_EQ(quern.Stderr(), "");
    } else {
      EXPECT_NE(quern.Stderr().find(c.in_stderr), std::string::npos) << quern.Stderr();
    }
    const std::string folder = c.folder[0] == '/' ? c.folder : cwd + "/" + c.folder;
    EXPECT_EQ(ListFolder(folder), c.saved);
    for (const std::string& name : c.saved) {
      const std::string source = name == "a b.bin" ? "files/a b.bin" : name;
      EXPECT_TRUE(ReadFile(folder + "/" + name) == ReadFile(www_ + "/" + source)) << name;
    }
  }
}

// A file that exists is not replaced silently: refused at once (nothing
// requested, nothing written beside it) unless --overwrite or -N says so.
TEST_F(QuernCliTest, AnExistingFileIsReplacedOnlyWhenAsked) {
  const std::string served = ReadFile(www_ + "/file.bin");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool replaced;
    const char* in_stderr;
  } cases[] = {
      {"refused", {}, 3, false, "quern: f.bin exists already; --overwrite replaces it"},
      {"--overwrite", {"--overwrite"}, 0, true, "quern: saved f.bin"},
      {"-N, local copy older", {"-N"}, 0, true, "quern: saved f.bin"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cwd = NewFolder("existing" + std::to_string(index++));
    ASSERT_TRUE(test_support::WriteFile(cwd + "/f.bin", "mine"));
    ASSERT_EQ(RunCommand("touch -d 2001-01-01 '" + cwd + "/f.bin' && echo ok"), "ok\n");
    const uint64_t sent_before = server_->BytesSent();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "f.bin", server_->HttpUrl("/file.bin")});
    QuernProcess quern(args, cwd, cwd + "-log");
    EXPECT_EQ(quern.Wait(), c.status) << quern.Stderr();
    EXPECT_NE(quern.Stderr().find(c.in_stderr), std::string::npos) << quern.Stderr();
    EXPECT_TRUE(ReadFile(cwd + "/f.bin") == (c.replaced ? served : std::string("mine")));
    EXPECT_EQ(ListFolder(cwd), std::vector<std::string>{"f.bin"});
    if (!c.replaced) {
      EXPECT_EQ(server_->BytesSent(), sent_before);
    }
  }
}

// -N as wget's: the saved file takes the server's time, and a second run
// finds it current and fetches nothing.
TEST_F(QuernCliTest, TimestampingSkipsTheServersCurrentVersion) {
  ASSERT_EQ(RunCommand("touch -d '2020-02-02 02:02:02 UTC' '" + www_ + "/file.bin' && echo ok"),
            "ok\n");
  const std::string cwd = NewFolder("stamps");
  const std::vector<std::string> args = {"-N", server_->HttpUrl("/file.bin")};
  {
    QuernProcess first(args, cwd, cwd + "-first");
    ASSERT_EQ(first.Wait(), 0) << first.Stderr();
  }
  EXPECT_EQ(ModificationTime(cwd + "/file.bin"), ModificationTime(www_ + "/file.bin"));
  EXPECT_TRUE(ReadFile(cwd + "/file.bin") == ReadFile(www_ + "/file.bin"));

  const uint64_t sent_before = server_->BytesSent();
  QuernProcess second(args, cwd, cwd + "-second");
  EXPECT_EQ(second.Wait(), 0) << second.Stderr();
  EXPECT_NE(second.Stderr().find("file.bin is the server's current version; not downloaded"),
            std::string::npos)
      << second.Stderr();
  EXPECT_LT(server_->BytesSent() - sent_before, uint64_t{4096}) << "a HEAD, no body";
  EXPECT_EQ(ListFolder(cwd), std::vector<std::string>{"file.bin"});
}

// The netrc entry for the host is sent; without --netrc nothing is.
TEST_F(QuernCliTest, NetrcGivesTheHostsUserAndPassword) {
  const std::string home = NewFolder("home");
  ASSERT_TRUE(test_support::WriteFile(home + "/.netrc", "machine 127.0.0.1 login u password p\n"));
  ASSERT_TRUE(test_support::WriteFile(temp_.Join("other-netrc"),
                                      "machine 127.0.0.1 login u password wrong\n"));
  ScopedEnv home_env("HOME", home);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* in_stderr;
    const char* path = "/auth/file.bin";
  } cases[] = {
      {"--netrc", {"--netrc"}, 0, ""},
      {"--netrc-file", {"--netrc-file", home + "/.netrc"}, 0, ""},
      {"another file's entry",
       {"--netrc-file", temp_.Join("other-netrc")},
       6,
       "the server answered 401 Unauthorized"},
      {"no netrc", {}, 6, "the server answered 401 Unauthorized"},
      // 127.0.0.1's entry stays with 127.0.0.1 when a redirect leads to localhost.
      {"redirected to another host",
       {"--netrc"},
       6,
       "the server answered 401 Unauthorized",
       "/to-localhost/"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cwd = NewFolder("netrc" + std::to_string(index++));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "--retries", "0", "-o", "file.bin", server_->HttpUrl(c.path)});
    QuernProcess quern(args, cwd, cwd + "-log");
    EXPECT_EQ(quern.Wait(), c.status) << quern.Stderr();
    if (*c.in_stderr == '\0') {
      EXPECT_TRUE(ReadFile(cwd + "/file.bin") == ReadFile(www_ + "/file.bin"));
    } else {
      EXPECT_NE(quern.Stderr().find(c.in_stderr), std::string::npos) << quern.Stderr();
    }
  }
}

// --proxy wins over the variables, for the probe and every connection.
TEST_F(QuernCliTest, TheProxyOptionTakesThePlaceOfTheVariables) {
  test_support::SquidProxy squid({server_->https_port()});
  ASSERT_TRUE(squid.Start());
  ScopedEnv https("https_proxy", "http://127.0.0.1:1");
  ScopedEnv no_proxy("no_proxy", "");
  const std::string cwd = NewFolder("proxy-option");
  QuernProcess quern({"-q", "-x", "2", "--slice-size", "1M", "--ca-file", ca_file_, "--proxy",
                      squid.ProxyUrl(), server_->HttpsUrl("/file.bin")},
                     cwd, cwd + "-log");
  ASSERT_EQ(quern.Wait(), 0) << quern.Stderr();
  EXPECT_TRUE(ReadFile(cwd + "/file.bin") == ReadFile(www_ + "/file.bin"));
  squid.Stop();  // squid logs a tunnel when it closes
  size_t connects = 0;
  for (const std::string& line : squid.AccessLog()) {
    connects += line.find(" CONNECT 127.0.0.1:" + std::to_string(server_->https_port())) !=
                std::string::npos;
  }
  EXPECT_GE(connects, 1u) << squid.ErrorLog();
}

// --max-time stops a download where it is; the next run says it resumes
// and from where, and fetches only the rest.
TEST_F(QuernCliTest, MaxTimeStopsAndTheNextRunSaysWhereItResumes) {
  const std::string cwd = NewFolder("max-time");
  const std::string url = server_->HttpUrl("/slow/file.bin");
  {
    QuernProcess first({"-x", "2", "--slice-size", "2M", "--max-time", "1.5", url}, cwd,
                       cwd + "-first");
    EXPECT_EQ(first.Wait(), 4) << first.Stderr();
    EXPECT_NE(first.Stderr().find("the download took longer than --max-time (1.5 s); run the same "
                                  "command again to resume [CANCELED]"),
              std::string::npos)
        << first.Stderr();
  }
  EXPECT_EQ(ListFolder(cwd), (std::vector<std::string>{"file.bin.efdindex", "file.bin.quern"}));
  QuernProcess second({"-x", "2", "--slice-size", "2M", url}, cwd, cwd + "-second");
  EXPECT_EQ(second.Wait(), 0) << second.Stderr();
  const std::string err = second.Stderr();
  EXPECT_EQ(err.rfind("quern: resuming file.bin from ", 0), 0u) << err;
  EXPECT_NE(err.find(" of 4.0 MiB ("), std::string::npos) << err;
  EXPECT_EQ(err.find("from 0 B"), std::string::npos) << err;
  EXPECT_TRUE(ReadFile(cwd + "/file.bin") == ReadFile(www_ + "/file.bin"));
}

// A second run on the target of one still running is refused before it
// requests or writes anything, and the first one is not disturbed.
TEST_F(QuernCliTest, ASecondRunOnTheSameTargetIsRefusedAtOnce) {
  const std::string cwd = NewFolder("twice");
  const std::vector<std::string> args = {"-x", "1", "--verbose",
                                         server_->HttpUrl("/slow/file.bin")};
  QuernProcess first(args, cwd, cwd + "-first");
  ASSERT_TRUE(WaitForStderr(first, "[quern] Start downloading.")) << first.Stderr();
  QuernProcess second(args, cwd, cwd + "-second");
  EXPECT_EQ(second.Wait(), 3) << second.Stderr();
  EXPECT_NE(second.Stderr().find("quern: file.bin is being downloaded by another quern run"),
            std::string::npos)
      << second.Stderr();
  EXPECT_EQ(second.Stderr().find("[quern]"), std::string::npos) << "the engine never started";
  // The first run goes on to the end.
  EXPECT_EQ(first.Wait(), 0) << first.Stderr();
  EXPECT_TRUE(ReadFile(cwd + "/file.bin") == ReadFile(www_ + "/file.bin"));
  EXPECT_EQ(ListFolder(cwd), std::vector<std::string>{"file.bin"}) << "the lock file is gone";
}

}  // namespace
