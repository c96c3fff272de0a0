/*
 * Runs the sandbox on loopback and talks to its SMTP listener through raw client connections. Each
 * test calls StartServer, reads the port the system picked, connects and checks the reply bytes;
 * one test also looks up the delivered mail in the service. Every wait for the server to close is
 * bounded, so a listener that never closes fails the test.
 */
#include "sandbox/smtp/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sandbox/http/raw_client.h"
#include "sandbox/server.h"

namespace keld::sandbox {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const Time kStart{std::chrono::seconds(1740830400)};

// The whole sandbox on loopback with its SMTP listener beside the HTTP front.
class SmtpListenerTest : public ::testing::Test {
 protected:
  // The ASSERT lines return only from this helper, so after a failed start the calling test still
  // runs on.
  void StartServer(smtp::ListenerLimits limits = {}) {
    Config c;
    c.api_key = "ksb_test_key_0123456789";
    service_ = std::make_unique<Service>(c, clock_, random_);
    ServerOptions o;
    // Port 0 takes a free port, so runs side by side do not collide.
    o.smtp = {"127.0.0.1", 0};
    o.smtp_limits = limits;
    server_ = std::make_unique<Server>(*service_, o);
    ASSERT_TRUE(server_->Start().has_value());
    ASSERT_GT(server_->smtp_port(), 0);
    ASSERT_NE(server_->smtp_port(), server_->port());
  }

  void TearDown() override {
    if (server_) server_->Stop();
  }

  // Members are destroyed in reverse order, so the server goes before the service it was built on.
  FakeClock clock_{kStart};
  SeededRandom random_{7};
  std::unique_ptr<Service> service_;
  std::unique_ptr<Server> server_;
};

// A port another listener holds is refused with an error naming the front and the address.
TEST_F(SmtpListenerTest, PortInUseIsAnErrorNamingIt) {
  StartServer();
  struct Case {
    int http_port;
    int smtp_port;
    std::string error;
  };
  // Just one port is taken in each case, the other being 0, so the expected error does not depend
  // on which front binds first.
  const Case cases[] = {
      {server_->port(), 0,
       "cannot listen on 127.0.0.1:" + std::to_string(server_->port()) +
           ": Address already in use"},
      {0, server_->smtp_port(),
       "cannot listen for SMTP on 127.0.0.1:" + std::to_string(server_->smtp_port()) +
           ": Address already in use"},
  };
  for (const Case& c : cases) {
    ServerOptions o;
    o.port = c.http_port;
    o.smtp = {"127.0.0.1", c.smtp_port};
    Server second(*service_, o);
    auto st = second.Start();
    ASSERT_FALSE(st.has_value()) << c.error;
    EXPECT_EQ(st.error().text(), c.error);
    second.Stop();
  }
}

TEST_F(SmtpListenerTest, PipelinedSessionDeliversAndQuits) {
  StartServer();
  auto id = service_->Create(api::CreateParams{});
  ASSERT_TRUE(id.has_value());
  http::RawConn c(server_->smtp_port());
  ASSERT_TRUE(c.ok());
  // The greeting is read off first, so rest below starts with the EHLO reply.
  EXPECT_THAT(c.Until("\r\n"), StartsWith("220 "));
  // Everything in one write, as a pipelining client may send it.
  ASSERT_TRUE(c.Send("EHLO app.test\r\nMAIL FROM:<a@app.test>\r\nRCPT TO:<" + id->Email +
                     ">\r\nDATA\r\nSubject: hello\r\n\r\ncode 123456\r\n.\r\nQUIT\r\n"));
  std::string rest;
  EXPECT_TRUE(c.Closed(10s, &rest));
  // The last EHLO line directly followed by the MAIL reply shows that replies keep the order of
  // the commands.
  EXPECT_THAT(rest, HasSubstr("250 ENHANCEDSTATUSCODES\r\n250 2.1.0"));
  EXPECT_THAT(rest, HasSubstr("354 "));
  EXPECT_THAT(rest, EndsWith("250 2.0.0 Message accepted for delivery\r\n221 2.0.0 "
                             "keld-sandbox.test closing connection\r\n"));
  auto messages = service_->Messages(id->ID);
  ASSERT_TRUE(messages.has_value());
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ(messages->front().Subject, "hello");
}

TEST_F(SmtpListenerTest, IdleSessionIsClosedWith421) {
  StartServer({.idle = 200ms});
  http::RawConn c(server_->smtp_port());
  EXPECT_THAT(c.Until("\r\n"), StartsWith("220 "));
  std::string rest;
  EXPECT_TRUE(c.Closed(10s, &rest));
  EXPECT_THAT(rest, StartsWith("421 4.4.2 "));
  EXPECT_THAT(rest, HasSubstr("idle for too long"));
}

TEST_F(SmtpListenerTest, SessionsPastTheLimitAreTurnedAway) {
  StartServer({.max_sessions = 1});
  http::RawConn first(server_->smtp_port());
  // Waiting for the greeting makes sure the first connection holds the only place before the
  // second one connects.
  EXPECT_THAT(first.Until("\r\n"), StartsWith("220 "));
  http::RawConn second(server_->smtp_port());
  std::string rest;
  EXPECT_TRUE(second.Closed(10s, &rest));
  // Comparing the whole text shows that no 220 came before the refusal.
  EXPECT_EQ(rest, "421 4.3.2 Too many connections, try again later\r\n");
  ASSERT_TRUE(first.Send("NOOP\r\n"));
  EXPECT_EQ(first.Until("\r\n"), "250 2.0.0 OK\r\n");  // the first is still served
}

TEST_F(SmtpListenerTest, StopTellsOpenSessions) {
  StartServer();
  http::RawConn c(server_->smtp_port());
  EXPECT_THAT(c.Until("\r\n"), StartsWith("220 "));
  // TearDown stops the server again, so a second Stop must do no harm.
  server_->Stop();
  std::string rest;
  EXPECT_TRUE(c.Closed(10s, &rest));
  EXPECT_THAT(rest, StartsWith("421 4.4.2 "));
  EXPECT_THAT(rest, HasSubstr("shutting down"));
}

}  // namespace
}  // namespace keld::sandbox
