// An https server whose certificate the system's trust store does not vouch for is refused
// before any request goes out; one the client trusts never sends it on to a plain server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "net/http_client.hpp"
#include "net/server_call.hpp"
#include "plain_call.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using testing::kPlainCall;

// A self-signed certificate for 127.0.0.1, made for the test.
struct TestCertificate {
  TestCertificate() {
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                             "' > /dev/null 2>&1";
    // A missing openssl also ends here as a non-zero status. Its output is thrown away, so the
    // assertion on this flag in each test is the only report.
    made = std::system(make.c_str()) == 0;
  }
  // Must stay above key and cert: members are initialised in declaration order and both paths are
  // built from it.
  testing::TempDir dir;
  const std::string key = (dir / "key.pem").string();
  const std::string cert = (dir / "cert.pem").string();
  bool made = false;
};

TEST(TlsVerification, ASelfSignedServerIsRefused) {
  const TestCertificate made;
  ASSERT_TRUE(made.made) << "openssl could not make a certificate";
  const std::string& key = made.key;
  const std::string& cert = made.cert;

  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  // Atomic because the handler runs on the server's threads while the test reads the count.
  std::atomic<int> served{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("{}", "application/json");
  });
  // Binding happens before the thread starts, so the port is known here and an early connection
  // waits in the listen queue.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread loop([&] { server.listen_after_bind(); });

  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api/me/stats";
  // Nothing in this test adds the certificate to the trusted roots, so the handshake fails and the
  // error is one of sending, not of a reply.
  auto r = ServerCall("GET", url, kPlainCall).bearer("tok").json_value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "errore di rete: error sending request for url (" + url + ")");
  EXPECT_EQ(served.load(), 0);

  while (!server.is_running()) std::this_thread::yield();
  // httplib's stop acts only on a running server; without the wait before it, an early stop would
  // be lost and the join would never return.
  server.stop();
  loop.join();
}

TEST(TlsVerification, NoRedirectLeadsFromTlsToAPlainServer) {
  const TestCertificate made;
  ASSERT_TRUE(made.made) << "openssl could not make a certificate";
  set_trusted_roots_file(made.cert);
  // The destructor runs on every way out of the test, an early return from an ASSERT included, so
  // the roots file set above does not stay in force for later tests.
  struct Untrust {
    ~Untrust() { set_trusted_roots_file(""); }
  } untrust;

  // The plain server, in this file: httplib is built with TLS here and without it elsewhere.
  httplib::Server plain;
  std::atomic<int> in_clear{0};
  plain.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++in_clear;
    res.set_content("{}", "application/json");
  });
  // POST is answered as well as GET, with a login reply, so a login that wrongly got here would
  // succeed and be counted.
  plain.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++in_clear;
    res.set_content(R"({"token":"in-chiaro"})", "application/json");
  });
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  ASSERT_GT(plain_port, 0);
  std::thread plain_loop([&] { plain.listen_after_bind(); });
  const std::string plain_base = "http://127.0.0.1:" + std::to_string(plain_port);

  httplib::SSLServer server(made.cert.c_str(), made.key.c_str());
  ASSERT_TRUE(server.is_valid());
  // Location and status are captured by value because the handler outlives the call that builds
  // it.
  const auto to = [](std::string location, int status) {
    return [location, status](const httplib::Request&, httplib::Response& res) { res.set_redirect(location, status); };
  };
  // 307 and 308 keep the method and the body, so following either would resend the password in the
  // clear. The 302 further down covers a plain read.
  server.Post("/api/auth/login", to(plain_base + "/api/auth/login", 307));
  server.Post("/api/auth/login8", to(plain_base + "/api/auth/login", 308));
  server.Get("/api/me/stats", to(plain_base + "/api/me/stats", 302));
  server.Get("/api/home", to("/api/ok", 302));
  server.Get("/api/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread loop([&] { server.listen_after_bind(); });
  const std::string base = "https://127.0.0.1:" + std::to_string(port);

  // The test's authority is trusted: a redirect that stays on TLS is followed.
  auto home = ServerCall("GET", base + "/api/home", kPlainCall).json_value();
  EXPECT_TRUE(home) << home.error().display();
  for (const std::string path : {"/api/auth/login", "/api/auth/login8"}) {
    auto r = ServerCall("POST", base + path, kPlainCall).json_text(R"({"username":"mario","password":"pw"})").json_value();
    ASSERT_FALSE(r);
    // The error names the https address that was asked for, not the plain one the redirect points
    // to.
    EXPECT_EQ(r.error().display(), "errore di rete: error following redirect for url (" + base + path + ")");
  }
  auto read = ServerCall("GET", base + "/api/me/stats", kPlainCall).json_value();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "errore di rete: error following redirect for url (" + base + "/api/me/stats)");
  EXPECT_EQ(in_clear.load(), 0) << "nothing went out in the clear";

  // The cast gives both list elements one type, so the two servers can share the loop.
  for (httplib::Server* s : {static_cast<httplib::Server*>(&server), &plain}) {
    while (!s->is_running()) std::this_thread::yield();
    s->stop();
  }
  loop.join();
  plain_loop.join();
}

}  // namespace
}  // namespace orvalin
