// The HTTPS POST of the token requests against our own tiny HTTP server on 127.0.0.1 (and, on
// Linux, the same over TLS with certificates made for the test): replies read whole or
// refused, each failure named, the URL rule kept before any connection, form escaping.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/https_client.h"
#include "net/https_url.h"
#include "net/listener.h"
#include "net/tls.h"
#include "platform/cp1251_utf8.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/test_certificates.h"
#endif

namespace quelma::net {
namespace {

std::string Reply(const std::string& statusLine, const std::string& body, bool withLength = true) {
  return "HTTP/1.1 " + statusLine + "\r\nContent-Type: application/json\r\nConnection: close\r\n" +
         (withLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") + "\r\n" + body;
}

std::string Chunked(const std::string& body, std::size_t piece) {
  std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string part = body.substr(at, piece);
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    text += size + part + "\r\n";
  }
  return text + "0\r\n\r\n";
}

// An HTTP server on a free port of 127.0.0.1 (over TLS with `tls`) for one connection per
// reply, in order: it reads the request (headers, then Content-Length bytes) and sends the
// reply as it is, then closes. An empty reply keeps the connection silent until the client
// leaves. It stops after its replies, when destroyed, or after half a minute without a client.
class TinyHttpServer {
 public:
  explicit TinyHttpServer(std::vector<std::string> replies, std::shared_ptr<const TlsServerCredentials> tls = nullptr,
                          bool v6 = false)
      : replies_(std::move(replies)), tls_(std::move(tls)) {
    platform::IpAddress address = platform::IpAddress::V4(platform::kLoopbackAddress);
    if (v6) address = *platform::ParseIpAddress("::1");
    EXPECT_EQ(listener_.open(address, 0, 8), ListenFailure::kNone);
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyHttpServer() {
    stop_ = true;
    listener_.wake();
    thread_.join();
  }
  std::uint16_t port() const { return listener_.localPort().value_or(0); }
  std::string url(const std::string& path = "/token") const {
    return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port()) + path;
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (std::size_t next = 0, idle = 0; next < replies_.size() && !stop_ && idle < 30;) {
      std::optional<PlainStream> plain = listener_.accept();
      if (!plain) {
        ++idle;
        continue;
      }
      plain->setReceiveTimeout(10000);
      plain->setSendTimeout(10000);  // a client that stopped reading a long reply
      TlsOutcome outcome;
      std::unique_ptr<ByteStream> secure = tls_ ? tls_->accept(*plain, outcome) : nullptr;
      const std::string& reply = replies_[next++];
      if (tls_ && !secure) continue;  // the client refused the certificate
      ByteStream& stream = secure ? *secure : static_cast<ByteStream&>(*plain);
      const std::string request = readRequest(stream);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
      }
      if (reply.empty()) {
        for (char c; stream.receive(&c, 1) > 0;) {
        }
      }
      stream.sendAll(reply);
      stream.close();
    }
  }

  static std::string readRequest(ByteStream& stream) {
    std::string text;
    char buffer[4096];
    std::size_t end = std::string::npos, length = 0;
    while (text.size() < 2 * kHttpsBodyLimit) {
      if (!text.empty() && text[0] == '\x16') break;  // a TLS hello to a plain server: answered at once
      if (end == std::string::npos && (end = text.find("\r\n\r\n")) != std::string::npos) {
        end += 4;
        std::string headers = text.substr(0, end);
        for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = headers.find("\r\ncontent-length:");
        if (at != std::string::npos) length = std::stoul(headers.substr(at + 17));
      }
      if (end != std::string::npos && text.size() >= end + length) break;
      const long n = stream.receive(buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  std::vector<std::string> replies_;
  std::shared_ptr<const TlsServerCredentials> tls_;
  Listener listener_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string Utf8(const std::string& text) { return platform::Cp1251ToUtf8(text); }

const std::string kTokenJson =
    R"({"token_type":"Bearer","scope":"https://outlook.office.com/POP.AccessAsUser.All","expires_in":3599,)"
    R"("access_token":"eyJ0eXAiOiJKV1Qi.payload.sig","refresh_token":"0.AAAA-refresh"})";
const std::string kErrorJson = R"({"error":"invalid_grant","error_description":"AADSTS70000: expired"})";

TEST(HttpsPost, RepliesAreReadWholeWhateverTheirStatusAndFraming) {
  const std::string megabyte(kHttpsBodyLimit, 'j');
  struct Case {
    const char* what;
    std::string reply;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"token", Reply("200 OK", kTokenJson), 200, kTokenJson},
      {"error reply is a reply", Reply("400 Bad Request", kErrorJson), 400, kErrorJson},
      {"chunked", Chunked(kTokenJson, 7), 200, kTokenJson},
      {"ended by the close", Reply("200 OK", kTokenJson, false), 200, kTokenJson},
      {"redirect not followed", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", 302, ""},
      {"exactly the limit", Reply("200 OK", megabyte), 200, megabyte},
  };
  const std::string form = "grant_type=refresh_token&refresh_token=" + FormEscape("0.AAAA-refresh/+=");
  for (const Case& c : cases) {
    TinyHttpServer server({c.reply});
    const HttpsReply reply = HttpsPost(server.url(), form, {});
    EXPECT_EQ(reply.error, "") << c.what << ": " << Utf8(reply.error);
    EXPECT_EQ(reply.failure, HttpsFailure::kNone) << c.what;
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_TRUE(reply.body == c.body) << c.what << ": " << reply.body.size() << " bytes";
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    const std::string& request = requests[0];
    EXPECT_TRUE(request.starts_with("POST /token HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("Accept: application/json\r\n"), std::string::npos) << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\n" + form)) << request;
  }
}

TEST(HttpsPost, TheIpv6LoopbackAddressIsTaken) {
  TinyHttpServer server({Reply("200 OK", kTokenJson)}, nullptr, true);
  const std::string authority = "[::1]:" + std::to_string(server.port());
  const HttpsReply reply = HttpsPost("http://" + authority + "/token", "a=b", {});
  EXPECT_EQ(reply.status, 200) << Utf8(reply.error);
  EXPECT_EQ(reply.body, kTokenJson);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("\r\nHost: " + authority + "\r\n"), std::string::npos) << server.requests()[0];
}

TEST(HttpsPost, ATokenReplyIsReadWithTheJsonLibraryWithoutExceptions) {
  TinyHttpServer server({Reply("200 OK", kTokenJson)});
  const HttpsReply reply = HttpsPost(server.url(), "grant_type=x", {});
  const nlohmann::json token = nlohmann::json::parse(reply.body, nullptr, false);
  ASSERT_FALSE(token.is_discarded());
  ASSERT_TRUE(token.contains("access_token") && token["access_token"].is_string());
  EXPECT_EQ(token["access_token"].get<std::string>(), "eyJ0eXAiOiJKV1Qi.payload.sig");
  EXPECT_EQ(token.value("expires_in", 0), 3599);
  for (const std::string broken : {"", "{", "<html>", R"({"access_token":)", "\xEF\xBB\xBF\xFF"}) {
    EXPECT_TRUE(nlohmann::json::parse(broken, nullptr, false).is_discarded()) << broken;
  }
}

TEST(HttpsPost, EachFailureOfTheExchangeIsNamed) {
  const std::string tooMuch(kHttpsBodyLimit + 1, 'j');
  struct Case {
    const char* what;
    std::string reply;
    std::uint32_t timeoutMs;
    HttpsFailure failure;
    std::string words;
  };
  const Case cases[] = {
      // Refused on its Content-Length alone: the body that follows is cut short.
      {"announced too large", Reply("200 OK", tooMuch).substr(0, 200), 30000, HttpsFailure::kTooLarge, "длиннее 1 МБ"},
      {"chunked too large", Chunked(tooMuch, 60000), 30000, HttpsFailure::kTooLarge, "длиннее 1 МБ"},
      {"unannounced too large", Reply("200 OK", tooMuch, false), 30000, HttpsFailure::kTooLarge, "длиннее 1 МБ"},
      {"no answer in time", "", 300, HttpsFailure::kTimeout, "не ответил за 300 мс"},
  };
  for (const Case& c : cases) {
    TinyHttpServer server({c.reply});
    HttpsOptions options;
    options.timeoutMs = c.timeoutMs;
    const HttpsReply reply = HttpsPost(server.url(), "a=b", options);
    EXPECT_EQ(reply.failure, c.failure) << c.what << ": " << Utf8(reply.error);
    EXPECT_EQ(reply.status, 0) << c.what;
    EXPECT_EQ(reply.body, "") << c.what;
    EXPECT_NE(reply.error.find(c.words), std::string::npos) << c.what << ": " << Utf8(reply.error);
    EXPECT_TRUE(reply.error.starts_with("HTTPS: ")) << c.what;
    EXPECT_EQ(reply.error.find_first_of("\r\n"), std::string::npos) << c.what;
  }
}

TEST(HttpsPost, AClosedLoopbackPortRefusesTheConnection) {
  std::uint16_t port = 0;
  {
    Listener closed;
    ASSERT_EQ(closed.open(platform::kLoopbackAddress, 0, 1), ListenFailure::kNone);
    port = closed.localPort().value_or(0);
  }
  const HttpsReply reply = HttpsPost("http://127.0.0.1:" + std::to_string(port) + "/token", "a=b", {});
#ifdef _WIN32
  EXPECT_EQ(reply.failure, HttpsFailure::kConnect) << Utf8(reply.error);  // WinHTTP does not tell refusals apart
  EXPECT_NE(reply.error.find("не удалось соединиться с \"127.0.0.1\" на порт " + std::to_string(port)),
            std::string::npos)
      << Utf8(reply.error);
#else
  EXPECT_EQ(reply.failure, HttpsFailure::kRefused) << Utf8(reply.error);
  EXPECT_NE(reply.error.find("узел \"127.0.0.1\" отверг соединение на порт " + std::to_string(port)),
            std::string::npos)
      << Utf8(reply.error);
#endif
  EXPECT_EQ(reply.status, 0);
}

// Every URL here is refused by the URL rule itself: the test makes sure of that before it lets
// HttpsPost see it, so a fault in the rule can never send anything to another address.
TEST(HttpsPost, UrlsThatMayNotBeUsedAreRefusedBeforeAnyConnection) {
  struct Case {
    std::string url;
    HttpsFailure failure;
    std::string words;
  };
  const Case cases[] = {
      {"http://192.0.2.1/token", HttpsFailure::kPlainNotLocal, "без шифрования (http://) допустим только"},
      {"http://login.example.com/token", HttpsFailure::kPlainNotLocal, "\"http://login.example.com/token\""},
      {"http://127.0.0.1.example.com/", HttpsFailure::kPlainNotLocal, "только для этого компьютера"},
      {"http://localhost.example/", HttpsFailure::kPlainNotLocal, "только для этого компьютера"},
      {"http://[::ffff:127.0.0.1]/", HttpsFailure::kPlainNotLocal, "только для этого компьютера"},
      {"http://2130706433/", HttpsFailure::kPlainNotLocal, "только для этого компьютера"},
      {"ftp://127.0.0.1/", HttpsFailure::kBadUrl, "not an https:// URL"},
      {"127.0.0.1/token", HttpsFailure::kBadUrl, "не годится для HTTPS"},
      {"https://user:secret@127.0.0.1/", HttpsFailure::kBadUrl, "user name or password"},
      {"https:///token", HttpsFailure::kBadUrl, "no host name"},
      {"https://127.0.0.1:0/", HttpsFailure::kBadUrl, "port"},
      {"https://127.0.0.1:65536/", HttpsFailure::kBadUrl, "port"},
      {"https://127.0.0.1:44x/", HttpsFailure::kBadUrl, "port"},
      {"https://[::1/", HttpsFailure::kBadUrl, "IPv6"},
      {"https://[localhost]/", HttpsFailure::kBadUrl, "IPv6"},
      {"https://local host/", HttpsFailure::kBadUrl, "a blank"},
      {"https://localhost/a\r\nX-Injected: 1", HttpsFailure::kBadUrl, "a control"},
      {"https://xn--\xE4\xEE\xEC.example/", HttpsFailure::kBadUrl, "non-ASCII"},
      {"https://localhost\\@evil.example/", HttpsFailure::kBadUrl, "backslash"},
      {"https://localhost/" + std::string(kHttpsUrlLimit, 'a'), HttpsFailure::kBadUrl, "longer than 2048"},
  };
  for (const Case& c : cases) {
    HttpsFailure failure = HttpsFailure::kNone;
    std::string reason;
    ASSERT_FALSE(ParseHttpsUrl(c.url, failure, reason)) << c.url;
    ASSERT_EQ(failure, c.failure) << c.url << ": " << reason;
    HttpsOptions options;
    options.timeoutMs = 600000;  // a connection to nowhere would hang the test, not pass it
    const HttpsReply reply = HttpsPost(c.url, "a=b", options);
    EXPECT_EQ(reply.failure, c.failure) << c.url;
    EXPECT_EQ(reply.status, 0) << c.url;
    EXPECT_NE(reply.error.find(c.words), std::string::npos) << c.url << ": " << Utf8(reply.error);
    EXPECT_EQ(reply.error.find_first_of("\r\n"), std::string::npos) << c.url;
    EXPECT_LT(reply.error.size(), 600u) << c.url;
  }
}

TEST(HttpsUrl, PartsOfTheUrlsThatAreTaken) {
  struct Case {
    std::string url;
    bool secure;
    std::string host;
    std::uint16_t port;
    std::string target;
    std::string text;
  };
  const Case cases[] = {
      {"https://login.microsoftonline.com/common/oauth2/v2.0/token", true, "login.microsoftonline.com", 443,
       "/common/oauth2/v2.0/token", "https://login.microsoftonline.com/common/oauth2/v2.0/token"},
      {"HTTPS://Oauth2.Example.COM:8443?x=1#frag", true, "Oauth2.Example.COM", 8443, "/?x=1",
       "https://Oauth2.Example.COM:8443/?x=1"},
      {"https://example.com", true, "example.com", 443, "/", "https://example.com/"},
      {"https://example.com:443/t", true, "example.com", 443, "/t", "https://example.com/t"},
      {"http://[::1]:8080/t?a=b&c=%20", false, "::1", 8080, "/t?a=b&c=%20", "http://[::1]:8080/t?a=b&c=%20"},
      {"http://127.45.6.7/", false, "127.45.6.7", 80, "/", "http://127.45.6.7/"},
      {"http://LocalHost:1/x", false, "LocalHost", 1, "/x", "http://LocalHost:1/x"},
      {"https://[2001:db8::5]/", true, "2001:db8::5", 443, "/", "https://[2001:db8::5]/"},
  };
  for (const Case& c : cases) {
    HttpsFailure failure = HttpsFailure::kBadUrl;
    std::string reason;
    const auto parts = ParseHttpsUrl(c.url, failure, reason);
    ASSERT_TRUE(parts) << c.url << ": " << reason;
    EXPECT_EQ(failure, HttpsFailure::kNone);
    EXPECT_EQ(parts->secure, c.secure) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
    EXPECT_EQ(parts->target, c.target) << c.url;
    EXPECT_EQ(parts->text(), c.text) << c.url;
  }
}

TEST(HttpsUrl, OnlyThisComputerIsLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},        {"LOCALHOST", true},        {"127.0.0.1", true},   {"127.255.255.254", true},
      {"::1", true},              {"0:0:0:0:0:0:0:1", true},  {"localhost.", false}, {"localhost.localdomain", false},
      {"128.0.0.1", false},       {"126.255.255.255", false}, {"::", false},         {"::2", false},
      {"::ffff:127.0.0.1", false}, {"0x7f.0.0.1", false},     {"127.1", false},      {"2130706433", false},
      {"127.0.0.1.example", false}, {"", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(IsLoopbackHost(host), loopback) << host;
}

TEST(FormEscape, UnreservedKeptEverythingElseAsUpperCaseHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"a+b=c&d", "a%2Bb%3Dc%26d"},
      {"https://outlook.office.com/POP.AccessAsUser.All offline_access",
       "https%3A%2F%2Foutlook.office.com%2FPOP.AccessAsUser.All%20offline_access"},
      {"!*'();:@$,/?#[]%", "%21%2A%27%28%29%3B%3A%40%24%2C%2F%3F%23%5B%5D%25"},
      {std::string("\0\x7F\x80\xFF", 4), "%00%7F%80%FF"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "%CF%F0%E8%E2%E5%F2"},
  };
  for (const auto& [value, escaped] : cases) EXPECT_EQ(FormEscape(value), escaped) << escaped;

  // Every byte value comes back from the escaped text, which holds nothing but unreserved
  // characters and escapes.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string escaped = FormEscape(all);
  std::string back;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '%') {
      ASSERT_LE(i + 2, escaped.size() - 1);
      back.push_back(static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') << c;
      back.push_back(c);
    }
  }
  EXPECT_EQ(back, all);
}

TEST(HttpsPost, HttpsToAPlainServerFailsItsHandshake) {
  // WinHTTP under Wine cannot tell this from a refused certificate: it looks a second time.
  TinyHttpServer server({Reply("200 OK", kTokenJson), Reply("200 OK", kTokenJson)});
  const HttpsReply reply = HttpsPost("https://127.0.0.1:" + std::to_string(server.port()) + "/token", "a=b", {});
  EXPECT_EQ(reply.failure, HttpsFailure::kTls) << Utf8(reply.error);
  EXPECT_NE(reply.error.find("не удалось установить защищенное соединение с \"127.0.0.1\""), std::string::npos)
      << Utf8(reply.error);
}

// For tests/net/https_wine_check.py, which plays TLS servers from outside Wine (Wine has no
// Schannel server side): one POST to QUELMA_HTTPS_CHECK_URL, trusting QUELMA_HTTPS_CHECK_CA
// when set, its outcome printed on one line. Skipped without the URL.
TEST(HttpsPost, OneExchangeNamedByTheEnvironment) {
  const char* url = std::getenv("QUELMA_HTTPS_CHECK_URL");
  if (!url) GTEST_SKIP() << "QUELMA_HTTPS_CHECK_URL is not set";
  HttpsFailure failure = HttpsFailure::kNone;
  std::string reason;
  const auto parts = ParseHttpsUrl(url, failure, reason);
  ASSERT_TRUE(parts && IsLoopbackHost(parts->host)) << url << " is not on this computer";
  HttpsOptions options;
  if (const char* ca = std::getenv("QUELMA_HTTPS_CHECK_CA")) options.caFile = ca;
  const HttpsReply reply = HttpsPost(url, "client_secret=s3cr3t&grant_type=refresh_token", options);
  static constexpr const char* kNames[] = {"none",    "bad-url",  "plain-not-local", "resolve", "refused",
                                           "connect", "timeout",  "ca-file",         "untrusted", "expired",
                                           "host-name", "tls",    "too-large",       "broken",  "other"};
  static_assert(std::size(kNames) == static_cast<std::size_t>(HttpsFailure::kOther) + 1);
  std::printf("OUTCOME %s %ld %s | %s\n", kNames[static_cast<int>(reply.failure)], reply.status, reply.body.c_str(),
              Utf8(reply.error).c_str());
}

#ifndef _WIN32
// HTTPS against our own TLS server: the certificate trusted through the extra file, refused
// without it, refused for another host name or out of its dates.
TEST(HttpsPost, TheServersCertificateIsCheckedWithTheExtraTrustedFile) {
  testing::TempDir dir;
  testing::TestCertificates certs(dir.path());
  auto credentials = [](const std::string& cert, const std::string& key) {
    CredentialsError error;
    auto loaded = TlsServerCredentials::Load(cert, key, error);
    EXPECT_TRUE(loaded) << error.detail;
    return loaded;
  };
  struct Case {
    const char* what;
    std::string cert, key, caFile, host;
    HttpsFailure failure;
    std::string words;
  };
  const Case cases[] = {
      {"trusted by the file", certs.goodCert, certs.goodKey, certs.caCert, "localhost", HttpsFailure::kNone, ""},
      {"trusted, by address", certs.goodCert, certs.goodKey, certs.caCert, "127.0.0.1", HttpsFailure::kNone, ""},
      {"no file: unknown issuer", certs.goodCert, certs.goodKey, "", "localhost", HttpsFailure::kUntrusted,
       "сертификат сервера \"localhost\" выдан неизвестным издателем (SSL certificate problem: unable to get local "
       "issuer certificate)"},
      {"self-signed", certs.selfSignedCert, certs.selfSignedKey, certs.caCert, "localhost", HttpsFailure::kUntrusted,
       "которого нет и в файле \"" + certs.caCert + "\""},
      {"another host's", certs.otherHostCert, certs.otherHostKey, certs.caCert, "localhost", HttpsFailure::kHostName,
       "сертификат сервера выдан не для \"localhost\""},
      {"expired", certs.expiredCert, certs.expiredKey, certs.caCert, "localhost", HttpsFailure::kExpired,
       "сейчас недействителен (SSL certificate problem: certificate has expired)"},
      {"unreadable file", certs.goodCert, certs.goodKey, dir.file("none.pem"), "localhost", HttpsFailure::kCaFile,
       "не могу взять доверенные сертификаты из файла \"" + dir.file("none.pem") + "\""},
      {"file without certificates", certs.goodCert, certs.goodKey, certs.goodKey, "localhost", HttpsFailure::kCaFile,
       "не могу взять доверенные сертификаты"},
  };
  for (const Case& c : cases) {
    TinyHttpServer server({Reply("200 OK", kTokenJson)}, credentials(c.cert, c.key));
    HttpsOptions options;
    options.caFile = c.caFile;
    const std::string url = "https://" + c.host + ":" + std::to_string(server.port()) + "/token";
    const HttpsReply reply = HttpsPost(url, "secret=s3cr3t", options);
    EXPECT_EQ(reply.failure, c.failure) << c.what << ": " << Utf8(reply.error);
    EXPECT_NE(reply.error.find(c.words), std::string::npos) << c.what << ": " << Utf8(reply.error);
    if (c.failure == HttpsFailure::kNone) {
      EXPECT_EQ(reply.status, 200) << c.what;
      EXPECT_EQ(reply.body, kTokenJson) << c.what;
    } else {
      // The form, secret and all, never went to a server that was not accepted.
      for (const std::string& request : server.requests()) EXPECT_EQ(request.find("s3cr3t"), std::string::npos);
    }
  }
}
#endif

}  // namespace
}  // namespace quelma::net
