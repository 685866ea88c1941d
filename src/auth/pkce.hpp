#pragma once
// The proof key of the account sign-in (S256) and the random `state` of both sign-ins: 32
// bytes from the system's secure random source, written in URL-safe base64 without padding
// (43 characters).

#include <string>
#include <string_view>

namespace murmo::auth::pkce {

struct PkcePair {
    std::string verifier;
    std::string challenge;
    std::string method = "S256";
};

PkcePair generate_pkce_pair();
// A fresh sign-in state.
std::string generate_state();

// The challenge of a verifier: URL-safe base64 of its SHA-256.
std::string challenge_of(std::string_view verifier);
// URL-safe alphabet, no padding.
std::string base64url(std::string_view bytes);

}  // namespace murmo::auth::pkce
