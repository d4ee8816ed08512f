/*
 * Reads the exporter's YAML web configuration into a WebConfig and checks HTTP Basic credentials
 * against its bcrypt hashes. readWebConfig refuses any key it does not know and says why through
 * problem. authorized decodes the header, splits the user from the password, rehashes the password
 * with the stored hash and compares the two in constant time.
 */
#include "web_config.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace exporter {

// A YAML exception, an unknown key, a TLS section missing a file or a hash not starting with "$2"
// each give nullopt and set problem.
std::optional<WebConfig> readWebConfig(const std::string& path, std::string& problem) {
  WebConfig c;
  try {
    const YAML::Node root = YAML::LoadFile(path);
    for (const auto& part : root) {
      const std::string key = part.first.as<std::string>();
      if (key == "tls_server_config") {
        for (const auto& item : part.second) {
          const std::string name = item.first.as<std::string>();
          if (name == "cert_file") {
            c.certFile = item.second.as<std::string>();
          } else if (name == "key_file") {
            c.keyFile = item.second.as<std::string>();
          } else {
            problem = path + ": tls_server_config." + name + " is not taken (cert_file, key_file)";
            return std::nullopt;
          }
        }
        // Checked only when the section is present; without it both stay empty and the exporter
        // serves plain HTTP.
        if (c.certFile.empty() || c.keyFile.empty()) {
          problem = path + ": tls_server_config needs cert_file and key_file";
          return std::nullopt;
        }
      } else if (key == "basic_auth_users") {
        for (const auto& user : part.second) {
          const std::string hash = user.second.as<std::string>();
          if (hash.rfind("$2", 0) != 0) {
            problem = path + ": the password of " + user.first.as<std::string>() + " is not a bcrypt hash";
            return std::nullopt;
          }
          c.users[user.first.as<std::string>()] = hash;
        }
      } else {
        problem = path + ": " + key + " is not taken (tls_server_config, basic_auth_users)";
        return std::nullopt;
      }
    }
  } catch (const YAML::Exception& e) {
    problem = path + ": " + e.what();
    return std::nullopt;
  }
  return c;
}

bool authorized(const WebConfig& config, const std::string& header) {
  // No users configured means every request passes, whatever its header.
  if (config.users.empty()) return true;
  const std::string prefix = "Basic ";
  if (header.rfind(prefix, 0) != 0 || header.size() > 4096) return false;
  const std::string encoded = header.substr(prefix.size());
  if (encoded.empty() || encoded.size() % 4 != 0) return false;
  // Each 4 base64 characters give 3 bytes: 8 characters need 6, plus one spare.
  std::vector<unsigned char> decoded(encoded.size() / 4 * 3 + 1);
  const int n = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                                static_cast<int>(encoded.size()));
  if (n < 0) return false;
  std::string text(reinterpret_cast<const char*>(decoded.data()), static_cast<std::size_t>(n));
  // EVP_DecodeBlock keeps the padding's zero bytes.
  const std::size_t pad = encoded.size() - encoded.find_last_not_of('=') - 1;
  text.resize(text.size() - std::min(pad, text.size()));
  // The first colon splits, so a password may contain colons but a user name cannot.
  const auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  const auto user = config.users.find(text.substr(0, colon));
  if (user == config.users.end()) return false;
  crypt_data data{};
  // The stored hash serves as the setting, so its salt and cost are reused; the length check lets
  // CRYPTO_memcmp compare exactly the stored length.
  const char* hashed = crypt_rn(text.substr(colon + 1).c_str(), user->second.c_str(), &data, sizeof data);
  return hashed != nullptr && std::strlen(hashed) == user->second.size() &&
         CRYPTO_memcmp(hashed, user->second.data(), user->second.size()) == 0;
}

}  // namespace exporter
