/*
 * Runs the same session over TLS twice with one certificate set, first without and then with its
 * CA made known to the client, so that trust is the only difference between the refused and the
 * accepted connection.
 */
#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "support/test_certs.hpp"

namespace murmo::test {
namespace {

TEST(VolcSessionTlsTest, WssWorksWithATrustedCertificateAndFailsWithAnUntrustedOne) {
    auto certs = make_test_certificates({"localhost"}, {"127.0.0.1"});
    FakeVolcScript script;
    script.after_last = {volc_text_frame(-2, "secure")};
    WsServerOptions tls = WsServerOptions::with_tls(certs.server_cert_pem, certs.server_key_pem);

    {
        // Only the system store: the test CA is unknown, so no credential may go out.
        FakeVolcServer server(script, tls);
        ASSERT_TRUE(server.url().starts_with("wss://"));
        auto result = run_session(direct_config(server.url()), {4800});
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().detail().starts_with("WebSocket connect failed: ")) << result.error().detail();
        EXPECT_NE(result.error().detail().find("certificate verify failed"), std::string::npos);
        // The handshake fails before the service counts a connection, so no request with its
        // credential headers has reached it.
        EXPECT_EQ(server.connections(), 0);
    }
    {
        TempDir dir;
        write_file(dir.path() / "ca.pem", certs.ca_pem);
        // OpenSSL takes its default CA file from this variable. It has to be set before the
        // session starts and stay set until it ends, and the folder declared above it outlives
        // both.
        ScopedEnv trust("SSL_CERT_FILE", (dir.path() / "ca.pem").string());
        FakeVolcServer server(script, tls);
        auto result = run_session(direct_config(server.url()), {4800});
        ASSERT_TRUE(result.has_value()) << result.error().detail();
        EXPECT_EQ(*result, "secure");
        ASSERT_TRUE(server.wait_finished());
        EXPECT_EQ(server.record().header("X-Api-App-Key"), "app-1234");
    }
}

}  // namespace
}  // namespace murmo::test
