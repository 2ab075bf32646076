#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "stream/http_request.h"
#include "stream/server_address.h"
#include "stream/socket_io.h"
#include "stream/stream_codes.h"
#include "tests/support/loopback_server.h"

namespace kv4r::stream {
namespace {

using kv4r::testing::LoopbackReply;
using kv4r::testing::LoopbackServer;

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kPath = "/cgi-bin/kxsysget.cgi?KxModId=1&KxCgiVer=0x0001";

std::string requestBytes(const std::string& path, const std::string& authorization = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n" +
         authorization + "\r\n";
}

LoopbackReply answer(std::vector<std::string> writes, bool close = true) {
  return close ? LoopbackReply::closing(std::move(writes))
               : LoopbackReply::keepingOpen(std::move(writes));
}

class HttpRequest : public ::testing::Test {
 protected:
  // A time-out second lasts 40 ms here, so the designed 5 s waits take 200 ms.
  void SetUp() override { previous_ = setTimeoutSecondForTesting(std::chrono::milliseconds(40)); }
  void TearDown() override { setTimeoutSecondForTesting(previous_); }

  // httpQuery against `server` with the given credentials and capacity.
  int query(const LoopbackServer& server, const std::string& user, const std::string& password,
            std::size_t capacity = 1024) {
    return httpQuery(kPath, kHost, server.port(), user, password, &response_, capacity);
  }

  std::string response_;

 private:
  std::chrono::milliseconds previous_{};
};

TEST(HttpBase64, EncodesTheRfcVectors) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {"\xff\xfe\x80", "//6A"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain.data(), plain.size()), encoded) << plain;
  }
}

TEST(HttpBasicAuth, LineFitsUpToFiftySevenCredentialBytes) {
  std::string line = "stale";
  EXPECT_EQ(makeBasicAuth("Aladdin", "open sesame", "Authorization", 100, line), 51);
  EXPECT_EQ(line, "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n");

  const std::string user(28, 'u');
  EXPECT_EQ(makeBasicAuth(user, std::string(28, 'p'), "Authorization", 100, line), 99);
  EXPECT_EQ(line.size(), 13u + 8u + 76u + 2u);
  EXPECT_EQ(makeBasicAuth(user, std::string(29, 'p'), "Authorization", 100, line), -1);
  EXPECT_EQ(line, "");
}

TEST_F(HttpRequest, RequestWithoutCredentialsHasNoAuthorizationLine) {
  const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  LoopbackServer server(answer({reply}));
  EXPECT_EQ(query(server, "", ""), static_cast<int>(reply.size()));
  EXPECT_EQ(response_, reply);
  EXPECT_EQ(server.received(0), requestBytes(kPath));
}

TEST_F(HttpRequest, CredentialsBecomeABasicAuthorizationLine) {
  LoopbackServer server(answer({"HTTP/1.0 200 OK\r\n\r\n"}));
  EXPECT_GT(query(server, "user", "pass"), 0);
  EXPECT_GT(query(server, "", "secret"), 0);                 // ":secret"
  EXPECT_GT(query(server, "", std::string("\xff\x80")), 0);  // bytes taken unsigned
  ASSERT_TRUE(server.waitForClosed(2));
  EXPECT_EQ(server.received(0), requestBytes(kPath, "Authorization: Basic dXNlcjpwYXNz\r\n"));
  EXPECT_EQ(server.received(1), requestBytes(kPath, "Authorization: Basic OnNlY3JldA==\r\n"));
  EXPECT_EQ(server.received(2), requestBytes(kPath, "Authorization: Basic Ov+A\r\n"));
}

TEST_F(HttpRequest, FiftySevenCredentialBytesAreSentFiftyEightAreNot) {
  LoopbackServer server(answer({"HTTP/1.0 200 OK\r\n\r\n"}));
  const std::string user(20, 'u');
  EXPECT_GT(query(server, user, std::string(36, 'p')), 0);
  const std::string encoded = base64Encode((user + ":" + std::string(36, 'p')).data(), 57);
  ASSERT_EQ(encoded.size(), 76u);
  EXPECT_EQ(server.received(0), requestBytes(kPath, "Authorization: Basic " + encoded + "\r\n"));

  EXPECT_EQ(query(server, user, std::string(37, 'p')), kQueryFailed);
  ASSERT_TRUE(server.waitForClosed(1));
  EXPECT_EQ(server.received(1), "");  // connected, but nothing was sent
}

TEST_F(HttpRequest, HostIsTheDottedAddressConnectedTo) {
  LoopbackServer server(answer({"HTTP/1.0 200 OK\r\n\r\n"}));
  // "127.1" is another spelling of 127.0.0.1; the Host line shows the address, not the text.
  EXPECT_GT(httpQuery("/a", "127.1", server.port(), "", "", &response_, 100), 0);
  std::string host;
  int port = 0;
  ASSERT_EQ(parseServerAddress("localhost:" + std::to_string(server.port()), host, port, nullptr,
                               nullptr),
            0);
  EXPECT_GT(httpQuery("/b", host, port, "", "", &response_, 100), 0);
  ASSERT_TRUE(server.waitForClosed(1));
  EXPECT_EQ(server.received(0), requestBytes("/a"));
  EXPECT_EQ(server.received(1), requestBytes("/b"));
}

TEST_F(HttpRequest, HeaderWithoutContentLengthIsTheWholeAnswer) {
  const std::string header = "HTTP/1.0 401 Unauthorized\r\nServer: x\r\n\r\n";
  LoopbackServer server(answer({header + "body bytes not read"}));
  EXPECT_EQ(query(server, "", ""), static_cast<int>(header.size()));
  EXPECT_EQ(response_, header);
}

TEST_F(HttpRequest, BodyArrivingInSeveralWritesIsCollected) {
  LoopbackServer server(
      answer({"HTTP/1.0 200 OK\r\nContent-Length:  10\r", "\n\r\n01234", "56789"}));
  EXPECT_EQ(query(server, "", ""), 50);
  EXPECT_EQ(response_, "HTTP/1.0 200 OK\r\nContent-Length:  10\r\n\r\n0123456789");
}

TEST_F(HttpRequest, EmptyOrMissingBodyFails) {
  LoopbackServer server(answer({"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}));
  EXPECT_EQ(query(server, "", ""), kQueryFailed);
  // Announced but never sent on a connection kept open: the receive times out.
  server.queueReply(answer({"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n"}, false));
  EXPECT_EQ(query(server, "", ""), kQueryFailed);
}

TEST_F(HttpRequest, ShortBodyBeforeTheCloseIsReturned) {
  LoopbackServer server(answer({"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc"}));
  EXPECT_EQ(query(server, "", ""), 41);
  EXPECT_EQ(response_.substr(38), "abc");
}

TEST_F(HttpRequest, ContentLengthThatDoesNotFitFails) {
  const std::string header_start = "HTTP/1.0 200 OK\r\nContent-Length: ";
  // Header of 39 bytes: a body of 61 fits 100 exactly, 62 does not.
  {
    LoopbackServer server(answer({header_start + "61\r\n\r\n" + std::string(61, 'b')}));
    EXPECT_EQ(query(server, "", "", 100), 100);
  }
  for (const char* length : {"62", "-1", "-99999999999999999999", "2147483647", "4294967296",
                             "99999999999999999999999"}) {
    LoopbackServer server(answer({header_start + length + "\r\n\r\nbody"}));
    EXPECT_EQ(query(server, "", "", 100), kQueryFailed) << length;
  }
}

TEST_F(HttpRequest, HeaderThatNeverEndsIsCutAtTheCapacity) {
  const std::string endless = "HTTP/1.0 200 OK\r\nX-Filler: " + std::string(200, 'x');
  LoopbackServer server(answer({endless}, false));
  EXPECT_EQ(query(server, "", "", 64), 64);
  EXPECT_EQ(response_, endless.substr(0, 64));
}

TEST_F(HttpRequest, HeaderCutByTheServerFails) {
  LoopbackServer server(answer({"HTTP/1.0 200 OK\r\nContent-Le"}));
  EXPECT_EQ(query(server, "", ""), kQueryFailed);
  server.queueReply(answer({}, false));  // nothing at all on an open connection
  EXPECT_EQ(query(server, "", ""), kQueryFailed);
}

TEST_F(HttpRequest, NoBufferConnectFailureBadHostAndBadPortFail) {
  LoopbackServer server(answer({"HTTP/1.0 200 OK\r\n\r\n"}));
  EXPECT_EQ(httpQuery(kPath, kHost, server.port(), "", "", nullptr, 10), kQueryNoBuffer);
  EXPECT_EQ(httpQueryAll(kPath, kHost, server.port(), "", "", nullptr, 10), kQueryNoBuffer);
  // A port beyond 16 bits must not wrap round onto the server's port.
  EXPECT_EQ(httpQuery(kPath, kHost, server.port() + 65536, "", "", &response_, 10), kQueryFailed);
  EXPECT_EQ(httpOpen(LoopbackServer::addressBe(), server.port() - 65536, "", "", kPath,
                     kRequestTimeout_s),
            -1);
  EXPECT_EQ(httpQuery(kPath, kHost, 0, "", "", &response_, 10), kQueryFailed);
  EXPECT_EQ(server.connectionCount(), 0u);

  kv4r::testing::RefusingPort refusing;
  EXPECT_EQ(httpQuery(kPath, kHost, refusing.port(), "", "", &response_, 10), kQueryFailed);
  EXPECT_EQ(httpQueryAll(kPath, kHost, refusing.port(), "", "", &response_, 10), kQueryFailed);
  EXPECT_EQ(httpQuery(kPath, "not-an-address", server.port(), "", "", &response_, 10),
            kQueryFailed);
}

TEST_F(HttpRequest, QueryAllReadsUntilTheServerCloses) {
  const std::string reply = "HTTP/1.0 200 OK\r\n\r\nPROPERTY0=1\r\nPROPERTY1=0x10\r\n";
  LoopbackServer server(answer({reply.substr(0, 20), reply.substr(20)}));
  EXPECT_EQ(
      httpQueryAll("/asp-get/kxusrget.asp", kHost, server.port(), "admin", "pw", &response_, 4096),
      static_cast<int>(reply.size()));
  EXPECT_EQ(response_, reply);
  EXPECT_EQ(server.received(0),
            requestBytes("/asp-get/kxusrget.asp", "Authorization: Basic YWRtaW46cHc=\r\n"));
}

TEST_F(HttpRequest, QueryAllOnAnOpenConnectionNeedsAFullBuffer) {
  const std::string reply = "HTTP/1.0 200 OK\r\n\r\nCAMNAME=\"gate\"\r\n";
  LoopbackServer server(answer({reply}, false));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(httpQueryAll("/asp-get/kxcamget.asp", kHost, server.port(), "", "", &response_, 4096),
            kQueryFailed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  // The same answer fills a buffer of its own size: no waiting for the end.
  server.queueReply(answer({reply}, false));
  EXPECT_EQ(
      httpQueryAll("/asp-get/kxcamget.asp", kHost, server.port(), "", "", &response_, reply.size()),
      static_cast<int>(reply.size()));
  EXPECT_EQ(response_, reply);
}

TEST_F(HttpRequest, OpenReturnsASocketWithTheRequestSent) {
  LoopbackServer server(answer({"HTTP/1.0 200 OK\r\n\r\nstream"}, false));
  const int fd =
      httpOpen(LoopbackServer::addressBe(), server.port(), "", "", "/s?x=%20 y", kRequestTimeout_s);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(server.waitForRequest(0));
  EXPECT_EQ(server.received(0), requestBytes("/s?x=%20 y"));  // the path goes out unchanged
  std::string header;
  EXPECT_EQ(readHeaderBlock(fd, header, 256), 19);
  EXPECT_EQ(header, "HTTP/1.0 200 OK\r\n\r\n");
  char body[6];
  EXPECT_EQ(sockRecvN(fd, body, sizeof body, 0, kRequestTimeout_s), 6);  // nothing taken early
  EXPECT_EQ(std::string(body, 6), "stream");
  sockClose(fd);
}

}  // namespace
}  // namespace kv4r::stream
