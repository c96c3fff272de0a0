// HTTPS with a certificate authority of the user's own, as behind a TLS-inspecting proxy: keld
// trusts what CURL_CA_BUNDLE, SSL_CERT_FILE or SSL_CERT_DIR name, and never stops verifying.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "e2e/harness.h"

namespace keld::e2e {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};

// A key and a self-signed certificate for localhost and 127.0.0.1, valid from an hour ago for
// a day: the certificate is its own authority.
struct SelfSigned {
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, CertFree> cert;

  explicit SelfSigned(const char* common_name) : key(EVP_EC_gen("P-256")), cert(X509_new()) {
    X509* x = cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
    };
    for (const auto& [nid, value] : extensions) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(x, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(x, key.get(), EVP_sha256());
  }

  // Writes the certificate as PEM to `path`.
  void Save(const fs::path& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    PEM_write_X509(f, cert.get());
    std::fclose(f);
  }

  // The name OpenSSL looks a certificate up by in a directory: its subject's hash and ".0".
  std::string HashName() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx.0", X509_subject_name_hash(cert.get()));
    return buf;
  }
};

class TLS : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_cert_.key && server_cert_.cert);
    server_ = std::make_unique<httplib::SSLServer>(server_cert_.cert.get(), server_cert_.key.get());
    ASSERT_TRUE(server_->is_valid());
    server_->Get("/api/agent/identities", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"identities": []})", "application/json");
    });
    int port = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    url_ = "https://localhost:" + std::to_string(port) + "/api";

    dir_ = fs::path(home_.path()) / "certs";
    fs::create_directories(dir_ / "hashed");
    server_cert_.Save(dir_ / "server.pem");
    server_cert_.Save(dir_ / "hashed" / server_cert_.HashName());
    other_cert_.Save(dir_ / "other.pem");
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
  }

  RunResult List(const std::map<std::string, std::string>& tls_env) {
    std::map<std::string, std::string> env = tls_env;
    env["KORVANE_API_KEY"] = "kv_test";
    return RunKeld({"list", "--json", "--api-url", url_}, home_.path(), env);
  }

  TempHome home_;
  SelfSigned server_cert_{"localhost"};
  SelfSigned other_cert_{"someone else"};
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::string url_;
  fs::path dir_;
};

TEST_F(TLS, TrustsTheAuthoritiesTheEnvironmentNames) {
  const std::string server = (dir_ / "server.pem").string();
  const std::string other = (dir_ / "other.pem").string();
  const std::string hashed = (dir_ / "hashed").string();
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    bool trusted;
  };
  const Case cases[] = {
      {"nothing set: the system's authorities only", {}, false},
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", server}}, true},
      {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", server}}, true},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", hashed}}, true},
      {"SSL_CERT_DIR with another bundle",
       {{"SSL_CERT_DIR", hashed}, {"SSL_CERT_FILE", other}},
       true},
      // CURL_CA_BUNDLE, when set, is the only bundle and the directory is not consulted.
      {"CURL_CA_BUNDLE wins over SSL_CERT_FILE",
       {{"CURL_CA_BUNDLE", other}, {"SSL_CERT_FILE", server}},
       false},
      {"CURL_CA_BUNDLE wins over SSL_CERT_DIR",
       {{"CURL_CA_BUNDLE", other}, {"SSL_CERT_DIR", hashed}},
       false},
      // Another authority is no reason to stop verifying.
      {"an authority that did not sign", {{"SSL_CERT_FILE", other}}, false},
      {"a bundle that does not exist", {{"CURL_CA_BUNDLE", server + ".missing"}}, false},
  };
  for (const Case& c : cases) {
    RunResult r = List(c.env);
    if (c.trusted) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.out, "[]\n") << c.what;
    } else {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_NE(r.err.find("✗ "), std::string::npos) << c.what << ": " << r.err;
    }
  }
  // The failure names the reason, as the HTTP library words it.
  EXPECT_NE(List({}).err.find("SSL certificate problem: self-signed certificate"),
            std::string::npos)
      << List({}).err;
}

}  // namespace
}  // namespace keld::e2e
