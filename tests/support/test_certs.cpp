/*
 * Creates a throwaway certificate authority and a server certificate signed by it, both in memory,
 * and returns them as PEM text. Each certificate is filled in, given its extensions and only then
 * signed. The authority comes first because the server's issuer name, key identifier and signature
 * derive from it. The OpenSSL steps passed to check() throw when they fail, and the smart pointers
 * free what was made so far.
 */
#include "support/test_certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace murmo::test {

namespace {

struct KeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct CertFree { void operator()(X509* cert) const { X509_free(cert); } };
struct BioFree { void operator()(BIO* bio) const { BIO_free(bio); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    // The context gives access to both certificates: "hash" is computed from the subject's key,
    // "keyid" is looked up in the issuer.
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    // Adds a copy at the end (-1), so the original still has to be freed here.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

CertPtr make_cert(EVP_PKEY* key, const std::string& common_name, long serial) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 v3, the version that has extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Valid for 172800 s, two days from now, with the start set an hour back so that a slightly
    // slow clock accepts it.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
    // The certificate takes its own reference to the key; the caller's pointer still frees its
    // own.
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    return cert;
}

std::string to_pem(X509* cert) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO and go with it, so they are copied out.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // Without a cipher or passphrase the key is written unencrypted.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificates make_test_certificates(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses) {
    KeyPtr ca_key = make_key();
    CertPtr ca = make_cert(ca_key.get(), "murmo test CA", 1);
    // Issuer and subject are the same name: the authority signs itself.
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must be present before the server certificate is built, whose "keyid:always" copies this
    // identifier and fails without it.
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    // Signing comes last, as the signature covers the names, key and extensions; X509_sign returns
    // its size, or 0 on failure.
    check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signature");

    KeyPtr server_key = make_key();
    std::string common_name = dns_names.empty() ? "murmo test server" : dns_names.front();
    // Serial 2, since 1 is taken and serials must differ under one issuer.
    CertPtr server = make_cert(server_key.get(), common_name, 2);
    X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
    std::string alt_names;
    for (const auto& name : dns_names) alt_names += (alt_names.empty() ? "" : ",") + std::string("DNS:") + name;
    for (const auto& ip : ip_addresses) alt_names += (alt_names.empty() ? "" : ",") + std::string("IP:") + ip;
    add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // With no names at all the extension is left out.
    if (!alt_names.empty()) add_extension(server.get(), ca.get(), NID_subject_alt_name, alt_names);
    check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

    // The authority's key is not returned and is freed here, so no further certificate can be
    // signed by this authority.
    return {to_pem(ca.get()), to_pem(server.get()), to_pem(server_key.get())};
}

}  // namespace murmo::test
