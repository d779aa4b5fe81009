// An https server whose certificate the system's trust store does not vouch for is refused
// before any request goes out.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "profile/server_call.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

TEST(TlsVerification, ASelfSignedServerIsRefused) {
  testing::TempDir dir;
  const std::string key = (dir / "key.pem").string();
  const std::string cert = (dir / "cert.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                           "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";

  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> served{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread loop([&] { server.listen_after_bind(); });

  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api/me/stats";
  auto r = ServerCall("GET", url).bearer("tok").json_value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "errore di rete: error sending request for url (" + url + ")");
  EXPECT_EQ(served.load(), 0);

  while (!server.is_running()) std::this_thread::yield();
  server.stop();
  loop.join();
}

}  // namespace
}  // namespace orvalin
