// Reading and writing of the chat service, cloud recogniser and account sections.

#include <gtest/gtest.h>

#include "golden_support.hpp"

namespace murmo::config {
namespace {

using testing::run_golden;

// Provider, baseUrl and model are the first three of eight elements, so two fail and four read,
// the fourth filling apiKey. Mixing the spellings `baseUrl` and `base_url` is a duplicate even
// with different values; neither one wins. An absent useBuiltin reads as true.
TEST(AiProviderConfigReading, RequiredKeysAndDefaults) {
    run_golden<AiProviderConfig>({
        {R"({"provider":"openai","base_url":"https://x.test","model":"m"})",
         R"({"provider":"openai","baseUrl":"https://x.test","model":"m","apiKey":"","polishModel":"","translationModel":"","chatModel":"","useBuiltin":true})"},
        {R"({"provider":"p","baseUrl":"a","base_url":"b","model":"m"})", "error: duplicate field `baseUrl` at line 1 column 40"},
        {R"({"provider":"p","baseUrl":"a"})", "error: missing field `model` at line 1 column 30"},
        {R"(["p","u"])", "error: invalid length 2, expected struct AiProviderConfig with 8 elements at line 1 column 9"},
        {R"(["p","u","m","k"])",
         R"({"provider":"p","baseUrl":"u","model":"m","apiKey":"k","polishModel":"","translationModel":"","chatModel":"","useBuiltin":true})"},
    });
}

// A resource id that is absent takes the built-in one, but an explicit empty string is kept as
// empty. Code that clears the field and code that drops the key therefore give different results.
// A bare null is not an empty section, and the error names the struct.
TEST(VolcAsrConfigReading, RequiredKeysAndDefaults) {
    run_golden<VolcAsrConfig>({
        {R"({})", "error: missing field `enabled` at line 1 column 2"},
        {R"({"enabled":false,"app_id":"a","access_token":"t"})",
         R"({"enabled":false,"appId":"a","accessToken":"t","resourceId":"volc.seedasr.sauc.duration","useBuiltin":true})"},
        {R"({"enabled":true,"appId":"","accessToken":"","resourceId":""})",
         R"({"enabled":true,"appId":"","accessToken":"","resourceId":"","useBuiltin":true})"},
        {R"({"enabled":true,"appId":"a","app_id":"b"})", "error: duplicate field `appId` at line 1 column 36"},
        {R"(null)", "error: invalid type: null, expected struct VolcAsrConfig at line 1 column 4"},
    });
}

// The expiry is a signed 64-bit integer, so -5 and the lowest i64 value are accepted.
// 9223372036854775808 is one above the maximum and is refused by value, not by type, because it
// still parses as an integer. A string of digits is not converted. An account without an email
// fails the whole section, with the error at the inner closing brace, column 34.
TEST(AuthConfigReading, EveryKeyHasADefault) {
    // Expected for `{}`, `[]` and a null user alike, so for `user` null means the same as leaving
    // the key out.
    const std::string defaults =
        R"({"serverUrl":"https://orlenta.com","clientId":"Qv7TzLm2Hx9NpRw4Kd6YbFs3Jc8GtEa5","user":null,"expiresAt":null,"provider":"vurn"})";
    run_golden<AuthConfig>({
        {R"({})", defaults},
        {R"([])", defaults},
        {R"({"user":null})", defaults},
        {R"({"user":{"sub":"1","username":"u","email":"e@x.test"},"expiresAt":-5,"provider":"feishu"})",
         R"({"serverUrl":"https://orlenta.com","clientId":"Qv7TzLm2Hx9NpRw4Kd6YbFs3Jc8GtEa5","user":{"sub":"1","username":"u","email":"e@x.test","nickname":null,"avatarUrl":null},"expiresAt":-5,"provider":"feishu"})"},
        {R"(["s","c",null,1700000000])",
         R"({"serverUrl":"s","clientId":"c","user":null,"expiresAt":1700000000,"provider":"vurn"})"},
        {R"({"expiresAt":1.5})", "error: invalid type: floating point `1.5`, expected i64 at line 1 column 16"},
        {R"({"expiresAt":"1700000000"})",
         "error: invalid type: string \"1700000000\", expected i64 at line 1 column 25"},
        {R"({"expiresAt":9223372036854775808})",
         "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
        {R"({"expiresAt":-9223372036854775808})",
         R"({"serverUrl":"https://orlenta.com","clientId":"Qv7TzLm2Hx9NpRw4Kd6YbFs3Jc8GtEa5","user":null,"expiresAt":-9223372036854775808,"provider":"vurn"})"},
        {R"({"user":{"sub":"1","username":"u"}})", "error: missing field `email` at line 1 column 34"},
    });
    // A default-constructed section must equal `defaults()`, or a value built in code would differ
    // from one read from an empty object.
    EXPECT_EQ(AuthConfig::defaults(), AuthConfig{});
    // Guards the length of the built-in client id apart from the full texts above, so a character
    // lost in an edit gives a clear failure.
    EXPECT_EQ(AuthConfig::defaults().client_id.size(), 32u);
}

// `avatar_url` is no second spelling in this record: it is dropped as unknown and avatarUrl stays
// null. Both optional keys are written as null, not omitted, and may be missing from the array
// form, so three elements are enough and two fail.
TEST(UserSummaryReading, OnlyDeclaredKeysAreKept) {
    run_golden<UserSummary>({
        {R"({"sub":"1","username":"u","email":"e","avatar_url":"ignored"})",
         R"({"sub":"1","username":"u","email":"e","nickname":null,"avatarUrl":null})"},
        {R"(["1","u","e"])", R"({"sub":"1","username":"u","email":"e","nickname":null,"avatarUrl":null})"},
        {R"(["1","u"])", "error: invalid length 2, expected struct UserSummary with 5 elements at line 1 column 9"},
    });
}

}  // namespace
}  // namespace murmo::config
