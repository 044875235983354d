/*
 * Creates a self-signed EC CA in its own temporary directory at construction and signs server
 * certificates on request. Both steps run the openssl command line with configuration files
 * written beside their outputs under dir(). A failing openssl run throws with the content of
 * openssl.log.
 */
#include "tests/support/throwaway_ca.h"

#include <stdexcept>

#include "tests/support/child_process.h"

namespace mdtest {
namespace {

// openssl takes this as a command-line argument, hence a string.
constexpr char kValidityDays[] = "2";

// Our own openssl configuration, so nothing depends on the host's openssl.cnf.
constexpr char kCaConfig[] = R"([req]
distinguished_name = dn
prompt = no
x509_extensions = ca_ext
[dn]
CN = mini_downloader test CA
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
)";

constexpr char kServerRequestConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = mini_downloader test server
)";

}  // namespace

ThrowawayCa::ThrowawayCa() : dir_("mdca") {
  ca_pem_ = dir_ / "ca.pem";
  ca_key_ = dir_ / "ca.key";
  WriteFileBytes(dir_ / "ca.cnf", kCaConfig);
  // "req -x509" makes the CA certificate self-signed in one step. "-nodes" leaves the key
  // unencrypted, so the signing step below needs no passphrase.
  RunOpenssl({"req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", ca_key_.string(), "-out", ca_pem_.string(), "-days",
              kValidityDays, "-config", (dir_ / "ca.cnf").string()});
}

ThrowawayCa::ServerCert ThrowawayCa::IssueServerCert(const std::vector<std::string>& dns_names,
                                                     const std::vector<std::string>& ips) {
  // The counter gives each certificate its own file names: server1, server2, and so on.
  const std::string base = "server" + std::to_string(++issued_);
  ServerCert cert{dir_ / (base + ".pem"), dir_ / (base + ".key")};
  std::string san;
  for (const auto& n : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  for (const auto& ip : ips) san += (san.empty() ? "IP:" : ",IP:") + ip;
  // The counter has already moved on when this throws, so the numbering just skips one.
  if (san.empty()) throw std::invalid_argument("a server certificate needs a name or an address");
  const auto ext = dir_ / (base + ".ext");
  WriteFileBytes(ext,
                 "basicConstraints = CA:FALSE\n"
                 "keyUsage = critical, digitalSignature, keyEncipherment\n"
                 "extendedKeyUsage = serverAuth\n"
                 "subjectKeyIdentifier = hash\n"
                 "authorityKeyIdentifier = keyid\n"
                 "subjectAltName = " +
                     san + "\n");
  WriteFileBytes(dir_ / "server.cnf", kServerRequestConfig);
  const auto csr = dir_ / (base + ".csr");
  // First a new server key and certificate request, then the CA signs that request with the
  // extensions file written above.
  RunOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", cert.key_pem.string(), "-out", csr.string(), "-config",
              (dir_ / "server.cnf").string()});
  // "-CAcreateserial" creates the CA's serial file on the first signing.
  RunOpenssl({"x509", "-req", "-in", csr.string(), "-CA", ca_pem_.string(), "-CAkey",
              ca_key_.string(), "-CAcreateserial", "-out", cert.cert_pem.string(), "-days",
              kValidityDays, "-extfile", ext.string()});
  return cert;
}

void ThrowawayCa::RunOpenssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto log = dir_ / "openssl.log";
  if (RunAndWait(argv, log) != 0)
    throw std::runtime_error("openssl " + args[0] + " failed:\n" + ReadFileBytes(log));
}

}  // namespace mdtest
