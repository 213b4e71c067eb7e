// TLS over real loopback connections, both ends ours: the checks a client makes of the
// server's certificate, each refusal with its words, and bytes both ways once it is up.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "net/listener.h"
#include "net/plain_stream.h"
#include "net/tls.h"
#include "net/tls_log_text.h"
#include "platform/cp1251_utf8.h"
#include "support/fixed_rsa_pair.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"

namespace quelma::net {
namespace {

using testing::TestCertificates;

// A TLS server on a free loopback port for one connection: it answers every received chunk
// with the same bytes in upper case, or plays `raw` (plain bytes, then a close) instead.
class OneConnectionServer {
 public:
  OneConnectionServer(std::shared_ptr<const TlsServerCredentials> credentials, std::string raw = "")
      : credentials_(std::move(credentials)), raw_(std::move(raw)) {
    EXPECT_EQ(listener_.open(platform::kLoopbackAddress, 0, 4), ListenFailure::kNone);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneConnectionServer() { thread_.join(); }
  std::uint16_t port() { return listener_.localPort().value_or(0); }
  TlsOutcome serverOutcome;

 private:
  void serve() {
    std::optional<PlainStream> plain = listener_.accept();
    if (!plain) return;
    plain->setReceiveTimeout(5000);
    if (!raw_.empty()) {
      if (raw_ != "close") plain->sendAll(raw_);
      plain->close();
      return;
    }
    std::unique_ptr<ByteStream> tls = credentials_->accept(*plain, serverOutcome);
    if (!tls) return;
    char buffer[4096];
    for (long n; (n = tls->receive(buffer, sizeof buffer)) > 0;) {
      std::string echo(buffer, static_cast<std::size_t>(n));
      for (char& c : echo) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!tls->sendAll(echo)) break;
    }
    tls->close();
  }

  std::shared_ptr<const TlsServerCredentials> credentials_;
  std::string raw_;
  Listener listener_;
  std::thread thread_;
};

struct Fixture {
  testing::TempDir dir;
  TestCertificates certs{dir.path()};

  std::shared_ptr<const TlsServerCredentials> credentials(const std::string& cert, const std::string& key) {
    CredentialsError error;
    auto loaded = TlsServerCredentials::Load(cert, key, error);
    EXPECT_TRUE(loaded) << error.file << ": " << error.detail;
    return loaded;
  }
};

std::unique_ptr<ByteStream> Connect(std::uint16_t port, PlainStream& plain, const TlsClientSettings& settings,
                                    TlsOutcome& outcome) {
  EXPECT_EQ(ConnectTcp(platform::IpAddress::V4(platform::kLoopbackAddress), port, 5000, plain), ConnectFailure::kNone);
  return StartTlsClient(plain, settings, outcome);
}

TEST(TlsStream, BytesGoBothWaysOnceTheCertificateIsTrusted) {
  Fixture f;
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    OneConnectionServer server(f.credentials(f.certs.goodCert, f.certs.goodKey));
    PlainStream plain;
    TlsOutcome outcome;
    auto tls = Connect(server.port(), plain, {host, f.certs.caCert, ""}, outcome);
    ASSERT_TRUE(tls) << host << ": " << outcome.reason;
    EXPECT_EQ(outcome.failure, TlsFailure::kNone);
    EXPECT_TRUE(outcome.protocol == "TLSv1.3" || outcome.protocol == "TLSv1.2") << outcome.protocol;
    ASSERT_EQ(outcome.chain.size(), 1u);
    EXPECT_EQ(outcome.chain[0].issuer, "CN=Quelmar Test CA,O=Quelmar tests");
    EXPECT_EQ(outcome.chain[0].names, (std::vector<std::string>{"localhost", "127.0.0.1", "0:0:0:0:0:0:0:1"}));
    const std::string big(300000, 'x');  // more than one record
    ASSERT_TRUE(tls->sendAll("hello\r\n" + big));
    std::string got;
    char buffer[8192];
    for (long n; got.size() < 7 + big.size() && (n = tls->receive(buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    EXPECT_EQ(got, "HELLO\r\n" + std::string(big.size(), 'X'));
    tls->close();
  }
}

TEST(TlsStream, EachRefusalSaysWhatWasWrong) {
  Fixture f;
  struct Case {
    const char* what;
    std::string cert, key, raw;
    TlsClientSettings settings;
    TlsFailure failure;
    std::string words;  // in the log line
  };
  const std::string expectedPin = std::string(64, 'A');
  const Case cases[] = {
      {"no CA file: untrusted, issuer named", f.certs.goodCert, f.certs.goodKey, "", {"localhost", "", ""},
       TlsFailure::kUntrusted, "выдан неизвестным издателем \"CN=Quelmar Test CA,O=Quelmar tests\""},
      {"self-signed", f.certs.selfSignedCert, f.certs.selfSignedKey, "", {"localhost", f.certs.caCert, ""},
       TlsFailure::kUntrusted, "неизвестным издателем \"CN=localhost,O=Quelmar tests\""},
      {"expired", f.certs.expiredCert, f.certs.expiredKey, "", {"localhost", f.certs.caCert, ""},
       TlsFailure::kExpired, "сейчас недействителен: он действует с "},
      {"other host", f.certs.otherHostCert, f.certs.otherHostKey, "", {"localhost", f.certs.caCert, ""},
       TlsFailure::kHostName, "выдан для other.example, *.other.example, а соединение установлено с \"localhost\""},
      {"address not in the certificate", f.certs.otherHostCert, f.certs.otherHostKey, "", {"127.0.0.1", f.certs.caCert, ""},
       TlsFailure::kHostName, "соединение установлено с \"127.0.0.1\""},
      {"partial wildcard does not cover the parent", f.certs.otherHostCert, f.certs.otherHostKey, "",
       {"a.b.other.example", f.certs.caCert, ""}, TlsFailure::kHostName, "other.example"},
      {"pin mismatch even with a trusted chain", f.certs.goodCert, f.certs.goodKey, "",
       {"localhost", f.certs.caCert, expectedPin}, TlsFailure::kPin, "не совпадает с заданным " + expectedPin},
      {"closed during the handshake", f.certs.goodCert, f.certs.goodKey, "close", {"localhost", f.certs.caCert, ""},
       TlsFailure::kHandshake, "не удалось установить защищенное соединение с \"localhost\""},
      {"garbage instead of a handshake", f.certs.goodCert, f.certs.goodKey, "+OK POP3 ready\r\n",
       {"localhost", f.certs.caCert, ""}, TlsFailure::kHandshake, "не удалось установить защищенное соединение"},
      {"unreadable CA file", f.certs.goodCert, f.certs.goodKey, "", {"localhost", f.dir.file("missing.pem"), ""},
       TlsFailure::kSettings, "не могу взять доверенные сертификаты из файла"},
  };
  for (const Case& c : cases) {
    OneConnectionServer server(f.credentials(c.cert, c.key), c.raw);
    PlainStream plain;
    TlsOutcome outcome;
    auto tls = Connect(server.port(), plain, c.settings, outcome);
    EXPECT_FALSE(tls) << c.what;
    EXPECT_EQ(outcome.failure, c.failure) << c.what << ": " << outcome.reason;
    const std::string text = TlsFailureText(outcome, c.settings);
    EXPECT_NE(text.find(c.words), std::string::npos) << c.what << ": " << platform::Cp1251ToUtf8(text);
    EXPECT_TRUE(text.ends_with("\r\n")) << c.what;
    plain.close();
  }
}

TEST(TlsStream, APinnedSelfSignedCertificateIsTakenWithoutAnyOtherCheck) {
  Fixture f;
  for (const std::string host : {"localhost", "somewhere.else"}) {
    OneConnectionServer server(f.credentials(f.certs.selfSignedCert, f.certs.selfSignedKey));
    PlainStream plain;
    TlsOutcome outcome;
    auto tls = Connect(server.port(), plain, {host, "", f.certs.selfSignedSha256}, outcome);
    ASSERT_TRUE(tls) << host << ": " << outcome.reason;
    ASSERT_TRUE(tls->sendAll("ok"));
    char buffer[16];
    EXPECT_EQ(tls->receive(buffer, sizeof buffer), 2);
    tls->close();
  }
}

// The servers, the settings dialog and the settings check all load the pair this way.
TEST(TlsStream, ServerCredentialsThatCannotBeUsedSayWhyInWords) {
  Fixture f;
  testing::WriteAll(f.dir.file("text.pem"), "not a certificate\n");
  testing::WriteAll(f.dir.file("protected.key"),
                    "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n");
  struct Case {
    std::string cert, key;
    CredentialsProblem problem;
    std::string file;   // the one named
    std::string words;  // in the text
  };
  const Case cases[] = {
      {f.dir.file("none.pem"), f.certs.goodKey, CredentialsProblem::kUnreadable, f.dir.file("none.pem"),
       "не найден или не читается"},
      {f.certs.goodCert, f.dir.file("none.key"), CredentialsProblem::kUnreadable, f.dir.file("none.key"),
       "не найден или не читается"},
      {f.certs.goodKey, f.certs.goodCert, CredentialsProblem::kSwapped, f.certs.goodKey, "файлы перепутаны"},
      {f.certs.goodKey, f.certs.goodKey, CredentialsProblem::kNoCertificate, f.certs.goodKey, "нет сертификата"},
      {f.dir.file("text.pem"), f.certs.goodKey, CredentialsProblem::kNoCertificate, f.dir.file("text.pem"),
       "нет сертификата в формате PEM"},
      {f.certs.goodCert, f.certs.goodCert, CredentialsProblem::kNoKey, f.certs.goodCert, "нет закрытого ключа"},
      {f.certs.goodCert, f.dir.file("protected.key"), CredentialsProblem::kNoKey, f.dir.file("protected.key"),
       "без пароля"},
      {f.certs.goodCert, f.certs.otherHostKey, CredentialsProblem::kKeyMismatch, f.certs.otherHostKey,
       "это ключ другого сертификата"},
  };
  for (const Case& c : cases) {
    CredentialsError error;
    EXPECT_FALSE(TlsServerCredentials::Load(c.cert, c.key, error)) << c.words;
    EXPECT_EQ(error.problem, c.problem) << c.words << ": " << error.detail;
    EXPECT_EQ(error.file, c.file) << c.words;
    const std::string text = CredentialsProblemText(error);
    EXPECT_NE(text.find(c.words), std::string::npos) << platform::Cp1251ToUtf8(text);
    EXPECT_NE(text.find("\"" + c.file + "\""), std::string::npos) << platform::Cp1251ToUtf8(text);
  }
  CredentialsError none;
  EXPECT_TRUE(TlsServerCredentials::Load(f.certs.goodCert, f.certs.goodKey, none));
  EXPECT_EQ(none.problem, CredentialsProblem::kNone);
}

// A client built on OpenSSL as mail programs are: TLS 1.2 with `tls12Suites` only (TLS 1.3 when
// empty), checking the server's certificate against nothing trusted when `verify` (so that it
// refuses it with an alert). Whether the handshake came about, and its suite.
std::pair<bool, std::string> OpenSslClient(std::uint16_t port, const std::string& tls12Suites, bool verify) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return {false, "connect"};
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!tls12Suites.empty()) {
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, tls12Suites.c_str());
  }
  SSL_CTX_set_verify(ctx, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  const bool up = SSL_connect(ssl) == 1;
  const std::string suite = up ? SSL_get_cipher_name(ssl) : "";
  if (up) SSL_shutdown(ssl);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fd);
  return {up, suite};
}

// What the local servers accept of TLS 1.2 (forward secrecy and AEAD ciphers only; the server
// has an RSA key, so that static RSA could be chosen), and how each refused or broken handshake
// of a local client is told in the log.
TEST(TlsStream, TheServerTakesForwardSecrecyOnlyAndSaysWhyAClientFailed) {
  Fixture f;
  const testing::FixedRsaPair pair(f.dir.path());
  auto credentials = f.credentials(pair.cert, pair.key);
  ASSERT_TRUE(credentials);
  struct Case {
    std::string what, suites;  // suites: TLS 1.2 with these; "" TLS 1.3; "plain:..." plain bytes
    bool verify;
    TlsFailure failure;
    std::string words;  // in the log line, or the suite agreed
  };
  const Case cases[] = {
      {"TLS 1.3", "", false, TlsFailure::kNone, "TLS_AES_256_GCM_SHA384"},
      {"ECDHE with AES-GCM", "ECDHE-RSA-AES128-GCM-SHA256", false, TlsFailure::kNone, "ECDHE-RSA-AES128-GCM-SHA256"},
      {"ECDHE with ChaCha20", "ECDHE-RSA-CHACHA20-POLY1305", false, TlsFailure::kNone, "ECDHE-RSA-CHACHA20-POLY1305"},
      {"static RSA", "AES128-GCM-SHA256", false, TlsFailure::kNoCommonSuite, "без прямой секретности"},
      {"static RSA, CBC", "AES256-SHA256:AES128-SHA", false, TlsFailure::kNoCommonSuite, "без прямой секретности"},
      {"finite-field DHE", "DHE-RSA-AES128-GCM-SHA256", false, TlsFailure::kNoCommonSuite, "TLS 1.2 с ECDHE"},
      {"ECDHE with CBC", "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA", false, TlsFailure::kNoCommonSuite, "ECDHE"},
      {"a client that does not trust the certificate", "", true, TlsFailure::kPeerRefusedCertificate,
       "не приняла сертификат сервера"},
      {"a plain client on a TLS port", "plain:USER me\r\n", false, TlsFailure::kPlainText,
       "открытый текст вместо TLS"},
      {"a client that waits for a greeting", "plain:", false, TlsFailure::kTimedOut, "не начала TLS"},
  };
  for (const Case& c : cases) {
    Listener listener;
    ASSERT_EQ(listener.open(platform::kLoopbackAddress, 0, 4), ListenFailure::kNone);
    const std::uint16_t port = listener.localPort().value_or(0);
    std::pair<bool, std::string> client;
    std::thread peer([&] {
      if (!c.suites.starts_with("plain:")) {
        client = OpenSslClient(port, c.suites, c.verify);
        return;
      }
      PlainStream plain;
      ConnectTcp(platform::IpAddress::V4(platform::kLoopbackAddress), port, 5000, plain);
      plain.sendAll(c.suites.substr(6));
      char buffer[256];
      while (plain.receive(buffer, sizeof buffer) > 0) {
      }
    });
    std::optional<PlainStream> accepted;
    while (!accepted) accepted = listener.accept();
    accepted->setReceiveTimeout(c.failure == TlsFailure::kTimedOut ? 200 : 5000);
    TlsOutcome outcome;
    std::unique_ptr<ByteStream> tls = credentials->accept(*accepted, outcome);
    if (tls) tls->close();
    accepted->close();
    peer.join();
    EXPECT_EQ(outcome.failure, c.failure) << c.what << ": " << outcome.reason;
    if (c.failure == TlsFailure::kNone) {
      EXPECT_TRUE(client.first) << c.what;
      EXPECT_EQ(client.second, c.words) << c.what;
      continue;
    }
    EXPECT_FALSE(client.first) << c.what;
    const std::string line = LocalClientTlsFailureText(outcome);
    EXPECT_NE(line.find(c.words), std::string::npos) << c.what << ": " << platform::Cp1251ToUtf8(line);
    EXPECT_TRUE(line.ends_with(")\r\n")) << c.what << ": the library's words at the end: " << platform::Cp1251ToUtf8(line);
  }
}

TEST(TlsStream, AClientThatSpeaksPlainTextToTheServerEndsItsHandshake) {
  Fixture f;
  auto credentials = f.credentials(f.certs.goodCert, f.certs.goodKey);
  Listener listener;
  ASSERT_EQ(listener.open(platform::kLoopbackAddress, 0, 4), ListenFailure::kNone);
  std::thread client([&] {
    PlainStream plain;
    ConnectTcp(platform::IpAddress::V4(platform::kLoopbackAddress), listener.localPort().value_or(0), 5000, plain);
    plain.sendAll("USER me\r\nPASS secret\r\n");
    char buffer[256];
    while (plain.receive(buffer, sizeof buffer) > 0) {
    }
  });
  std::optional<PlainStream> plain = listener.accept();
  ASSERT_TRUE(plain);
  plain->setReceiveTimeout(5000);
  TlsOutcome outcome;
  EXPECT_FALSE(credentials->accept(*plain, outcome));
  EXPECT_EQ(outcome.failure, TlsFailure::kPlainText);
  plain->close();
  client.join();
}

}  // namespace
}  // namespace quelma::net
#endif
