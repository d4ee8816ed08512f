// The exporter's web configuration, in the format of the Prometheus exporter toolkit's
// --web.config.file: TLS (a certificate and its key) and basic-auth users with bcrypt hashes.
//   tls_server_config:
//     cert_file: server.crt
//     key_file: server.key
//   basic_auth_users:
//     prometheus: $2y$10$...
#pragma once

#include <map>
#include <optional>
#include <string>

namespace exporter {

struct WebConfig {
  std::string certFile, keyFile;              // both, or neither: plain HTTP
  std::map<std::string, std::string> users;   // name -> bcrypt hash; none: no authentication
  bool tls() const { return !certFile.empty(); }
};

// The configuration at path, or nothing (and problem says why).
std::optional<WebConfig> readWebConfig(const std::string& path, std::string& problem);

// Whether an HTTP Authorization header ("Basic base64(user:password)") names one of users
// with its password.
bool authorized(const WebConfig& config, const std::string& header);

}  // namespace exporter
