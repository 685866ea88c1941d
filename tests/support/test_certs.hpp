#pragma once
// Certificates made at test time: a throw-away CA and a server certificate it signed, for
// TLS tests against local servers.

#include <string>
#include <vector>

namespace murmo::test {

struct TestCertificates {
    std::string ca_pem;           // the trust anchor a test installs (or leaves out)
    std::string server_cert_pem;  // the server's certificate, signed by the CA
    std::string server_key_pem;
};

// A fresh CA and a server certificate for the given DNS names and IP addresses.
TestCertificates make_test_certificates(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses);

}  // namespace murmo::test
