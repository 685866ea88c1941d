/*
 * Drives the secret store's reads, writes and deletes against a fake keychain and checks three
 * things: the returned value or error text, the item left in the keychain, and the recorded calls
 * with their interaction mode. A test seeds an item or scripts statuses, calls the store, then
 * inspects the fake. The store's cache, account scope and installed keychain belong to the
 * process, so the fixture resets them around its tests, and loops that reuse the process clear the
 * cache themselves. Call counts show whether an answer came from the cache or from the keychain.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "store_fixture.hpp"

namespace murmo::test {
namespace {

namespace secure = config::secure;
using config::secure::SecretMap;
using kc::Interaction;
using kc::Operation;

std::string error_text(const AppError& error) { return error.to_string(); }

// Filters the recorded calls by operation but keeps their order, so {Skip, Allowed} reads as a
// silent attempt followed by one that may prompt. The filter is needed because a single write
// records Add and Update calls interleaved.
std::vector<Interaction> interactions_of(const std::vector<kc::RecordedCall>& calls, Operation operation) {
    std::vector<Interaction> seen;
    for (const auto& call : calls) {
        if (call.operation == operation) seen.push_back(call.interaction);
    }
    return seen;
}

// ---- reading ----

TEST_F(SecretStoreTest, MissingItemReadsAsEmptyAndIsCached) {
    // Two different names cost one read, because the absence of the item is itself cached as an
    // empty map and not looked up again per name.
    EXPECT_EQ(secure::get_api_key("openai").value(), std::nullopt);
    EXPECT_EQ(secure::get_api_key("other").value(), std::nullopt);
    EXPECT_EQ(fake->count(Operation::CopyMatching), 1u);
    // The first attempt is silent, so a missing item is reported without any prompt.
    EXPECT_EQ(fake->calls()[0].interaction, Interaction::Skip);
}

// Follows one name through three values: k1 is read and cached, k2 reaches only the keychain and
// stays unseen, and k3 is placed straight in the cache. The single read at the end proves that
// neither later lookup went back to the keychain.
TEST_F(SecretStoreTest, CachedMapIsTrustedOverLaterKeychainChanges) {
    seed(R"({"openai":"k1"})");
    EXPECT_EQ(secure::get_api_key("openai").value(), "k1");
    seed(R"({"openai":"k2"})");
    EXPECT_EQ(secure::get_api_key("openai").value(), "k1");
    secure::store_cache({{"openai", "k3"}});
    EXPECT_EQ(secure::get_api_key("openai").value(), "k3");
    EXPECT_EQ(fake->count(Operation::CopyMatching), 1u);
}

TEST_F(SecretStoreTest, ReadWithoutDataIsAnEmptyMap) {
    // The seeded text is not JSON, so parsing it would fail; an empty map can only come from the
    // scripted answer that succeeds without data.
    seed("ignored");
    fake->script_read_without_data();
    EXPECT_EQ(secure::read_map().value(), SecretMap{});
}

// One row of the read table. Scripted statuses are used up first; after them the fake answers from
// the seeded item, so {-25308} with two reads means a refusal and then a successful read.
struct ReadCase {
    const char* name;
    std::vector<kc::Status> scripted;  // answers of the successive reads
    std::optional<std::string> expected_error;  // none: the seeded map is read
    std::size_t reads;
};

TEST_F(SecretStoreTest, ReadStatusesMapToResultsAndTexts) {
    // Three statuses, -25308, -25293 and -25244, lead to a second read with interaction allowed.
    // The others end the read at once, and whatever the second read answers is final: -25308 twice
    // gives an error and not a third attempt.
    const std::vector<ReadCase> cases = {
        {"not found", {-25300}, std::nullopt, 1},
        {"cancelled", {-128}, "Config error: Keychain 访问已取消", 1},
        {"interaction not allowed, then read", {-25308}, std::nullopt, 2},
        {"auth failed, then read", {-25293}, std::nullopt, 2},
        {"invalid owner edit, then read", {-25244}, std::nullopt, 2},
        {"interaction, then cancelled", {-25308, -128}, "Config error: Keychain 访问已取消", 2},
        {"interaction, then not found", {-25308, -25300}, std::nullopt, 2},
        {"interaction twice", {-25308, -25308}, "Config error: Keychain error: OSStatus -25308", 2},
        {"unknown status", {-34018}, "Config error: Keychain error: OSStatus -34018", 1},
        {"no Secret Service", {-25291}, "Config error: Keychain error: OSStatus -25291 (no Secret Service is reachable)", 1},
    };
    for (const auto& read : cases) {
        SCOPED_TRACE(read.name);
        // Each row needs an empty cache, or the previous row's map would answer without a read.
        // The new fake starts its call count at zero and carries over no scripted status, and it
        // must be installed before the store is used again.
        config::secure::testing::clear_cache();
        fake = std::make_shared<kc::FakeKeychain>();
        secure::install_keychain(fake);
        seed(R"({"openai":"k"})");
        for (auto code : read.scripted) fake->script(Operation::CopyMatching, code);

        auto map = secure::read_map();
        EXPECT_EQ(fake->count(Operation::CopyMatching), read.reads);
        // A second read is legitimate only as the interactive retry of a silent one, so the order
        // is checked as well as the count.
        if (read.reads == 2) {
            EXPECT_EQ(interactions_of(fake->calls(), Operation::CopyMatching),
                      (std::vector{Interaction::Skip, Interaction::Allowed}));
        }
        if (read.expected_error) {
            ASSERT_FALSE(map.has_value());
            EXPECT_EQ(error_text(map.error()), *read.expected_error);
            // A failed read leaves the cache empty: the next read asks again.
            (void)secure::read_map();
            EXPECT_GT(fake->count(Operation::CopyMatching), read.reads);
        } else {
            ASSERT_TRUE(map.has_value()) << error_text(map.error());
            // Only a final -25300 means that no item was found. For {-25308} the last scripted
            // status is a refusal, the retry reads the seeded item, and the map must hold the key;
            // for {-25308, -25300} it must be empty.
            bool found = read.scripted.back() != -25300;
            EXPECT_EQ(*map, (found ? SecretMap{{"openai", "k"}} : SecretMap{}));
        }
    }
}

// The log line must announce the prompt without carrying the secret, so the seeded value has a
// distinctive part that can be searched for in the captured text.
TEST_F(SecretStoreTest, InteractiveReadIsLogged) {
    seed(R"({"openai":"sk-VERYSECRET"})");
    fake->script(Operation::CopyMatching, -25308);
    ::testing::internal::CaptureStderr();
    auto value = secure::get_api_key("openai");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(value.value(), "sk-VERYSECRET");
    EXPECT_NE(log.find("INFO murmo_lib::config::secure: Keychain read requires UI authorization"), std::string::npos) << log;
    EXPECT_EQ(log.find("VERYSECRET"), std::string::npos);
}

TEST_F(SecretStoreTest, UndecodableItemFailsAndLeavesTheCacheEmpty) {
    // One member of the wrong type spoils the whole item: the well-formed openai entry is not
    // served either.
    seed(R"({"openai":"sk-VERYSECRET","n":1})");
    auto map = secure::read_map();
    ASSERT_FALSE(map.has_value());
    EXPECT_EQ(error_text(map.error()), "Config error: Keychain JSON parse error: invalid type: integer, expected a string");
    // Setting reads first, so it fails the same way and writes nothing.
    auto set = secure::set_api_key("openai", "new");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), map.error());
    // One read comes from read_map and one from set_api_key, which shows that the failure was not
    // cached. Writing nothing matters here, since a write would replace an item whose other
    // entries could not be read.
    EXPECT_EQ(fake->count(Operation::CopyMatching), 2u);
    EXPECT_EQ(fake->count(Operation::Add) + fake->count(Operation::Update), 0u);
}

// ---- the account ----

TEST(SecretStoreScope, AccountFallsBackUntilScopedAndIsSetOnce) {
    // This test does not use the fixture, because the fixture would already have set the scope. It
    // therefore resets the process state itself, here and at the end, so that no scope leaks into
    // or out of it.
    config::secure::testing::reset_process_state();
    auto fake = std::make_shared<kc::FakeKeychain>();
    secure::install_keychain(fake);
    (void)secure::read_map();
    secure::init_keychain_scope("com.murmo.app");
    secure::init_keychain_scope("org.other.app");
    // Without this the second read would be answered from the cache, and the scoped account would
    // never appear in a recorded query.
    config::secure::testing::clear_cache();
    (void)secure::read_map();
    auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].query, (kc::ItemQuery{"murmo", "credentials"}));
    // The first identifier wins: the later org.other.app call changes nothing, so the account
    // stays com.murmo.app.credentials.
    EXPECT_EQ(calls[1].query, (kc::ItemQuery{"murmo", "com.murmo.app.credentials"}));
    config::secure::testing::reset_process_state();
}

// ---- setting ----

TEST_F(SecretStoreTest, SetAddsThenUpdatesTheItem) {
    ASSERT_TRUE(secure::set_api_key("openai", "k1").has_value());
    EXPECT_EQ(fake->item(item()), R"({"openai":"k1"})");
    ASSERT_TRUE(secure::set_api_key("volc", "").has_value());
    EXPECT_EQ(fake->item(item()), R"({"openai":"k1","volc":""})");
    // A write tries Add first and turns to Update when the item already exists. The first set
    // needs one Add; the second needs a refused Add and an Update, giving two and one.
    EXPECT_EQ(fake->count(Operation::Add), 2u);
    EXPECT_EQ(fake->count(Operation::Update), 1u);
    // An empty value is a value, not an absence.
    EXPECT_EQ(secure::get_api_key("volc").value(), "");
    EXPECT_EQ(fake->count(Operation::CopyMatching), 1u);
}

// Setting compares with the map it has just read or cached and skips the write when the value is
// equal; the change to k2 then shows that a different value still gets through.
TEST_F(SecretStoreTest, SetOfTheCachedValueWritesNothing) {
    seed(R"({"openai":"k1"})");
    ASSERT_TRUE(secure::set_api_key("openai", "k1").has_value());
    EXPECT_EQ(fake->count(Operation::Add) + fake->count(Operation::Update), 0u);
    ASSERT_TRUE(secure::set_api_key("openai", "k2").has_value());
    EXPECT_EQ(fake->item(item()), R"({"openai":"k2"})");
}

TEST_F(SecretStoreTest, BlockedSilentWriteRetriesWithInteraction) {
    seed(R"({"a":"1"})");
    fake->script(Operation::Update, -25308);
    ::testing::internal::CaptureStderr();
    auto set = secure::set_api_key("openai", "sk-VERYSECRET");
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(set.has_value()) << error_text(set.error());
    EXPECT_EQ(fake->item(item()), R"({"a":"1","openai":"sk-VERYSECRET"})");
    // The retry repeats the whole write and not just the blocked step. The calls run Add silent
    // (item exists), Update silent (-25308), Add interactive (item exists), Update interactive
    // (succeeds).
    EXPECT_EQ(interactions_of(fake->calls(), Operation::Add), (std::vector{Interaction::Skip, Interaction::Allowed}));
    EXPECT_EQ(interactions_of(fake->calls(), Operation::Update), (std::vector{Interaction::Skip, Interaction::Allowed}));
    EXPECT_NE(log.find("Keychain silent write failed; trying UI authorization error=Config error: Keychain write "
                       "blocked: OSStatus -25308"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("VERYSECRET"), std::string::npos);
}

// One row of the failed-write table: the statuses answering the silent Add and then the
// interactive Add, and the error text the caller must get.
struct WriteCase {
    const char* name;
    kc::Status silent;
    kc::Status interactive;
    std::string expected;
};

// The text tells the two attempts apart: a silent failure would read "Keychain write blocked",
// while the expected texts are those of the interactive attempt. The retry follows every silent
// status in the table, even -61.
TEST_F(SecretStoreTest, FailedWritesReturnTheInteractiveTextAndKeepTheCache) {
    const std::vector<WriteCase> cases = {
        {"cancelled", -25308, -128, "Config error: Keychain 访问已取消"},
        {"still blocked", -25293, -25293, "Config error: Keychain error: OSStatus -25293"},
        {"unavailable", -25291, -25291, "Config error: Keychain error: OSStatus -25291 (no Secret Service is reachable)"},
        {"odd status", -61, -61, "Config error: Keychain error: OSStatus -61"},
    };
    for (const auto& write : cases) {
        SCOPED_TRACE(write.name);
        // Filling the cache directly spares the read and leaves the keychain without an item, so
        // each attempt ends at Add and both scripted statuses are used up within the row.
        secure::store_cache({{"openai", "old"}});
        fake->script(Operation::Add, write.silent);
        fake->script(Operation::Add, write.interactive);
        auto set = secure::set_api_key("openai", "new");
        ASSERT_FALSE(set.has_value());
        EXPECT_EQ(error_text(set.error()), write.expected);
        // The cache changes only after a successful write; otherwise the program would go on using
        // a key that was never stored.
        EXPECT_EQ(secure::get_api_key("openai").value(), "old");
    }
    EXPECT_EQ(fake->item_count(), 0u);
}

TEST_F(SecretStoreTest, SeveralSecretsGoInOneWriteOrNotAtAll) {
    seed(R"({"a":"1"})");
    const secure::SecretEntry pair[] = {{"access", "x"}, {"refresh", "y"}};
    ASSERT_TRUE(secure::set_api_keys(pair).has_value());
    EXPECT_EQ(fake->item(item()), R"({"a":"1","access":"x","refresh":"y"})");
    EXPECT_EQ(fake->count(Operation::Add) + fake->count(Operation::Update), 2u);  // add refused, one update

    const secure::SecretEntry next[] = {{"access", "x2"}, {"refresh", "y2"}};
    // Two failures are needed, one for the silent attempt and one for the interactive retry; with
    // only one, the retry would succeed and store the new pair.
    fake->script(Operation::Add, -25291);
    fake->script(Operation::Add, -25291);
    ASSERT_FALSE(secure::set_api_keys(next).has_value());
    EXPECT_EQ(fake->item(item()), R"({"a":"1","access":"x","refresh":"y"})");
    // Both names are checked so that a half-applied pair, such as x2 with y, would show up in the
    // cache.
    EXPECT_EQ(secure::get_api_key("access").value(), "x");
    EXPECT_EQ(secure::get_api_key("refresh").value(), "y");
}

// ---- deleting ----

TEST_F(SecretStoreTest, DeletingAnAbsentNameWritesNothing) {
    seed(R"({"a":"1"})");
    ASSERT_TRUE(secure::delete_api_key("b").has_value());
    EXPECT_EQ(fake->count(Operation::CopyMatching), 1u);
    // The read that finds the name absent is the only call of any kind, so neither a rewrite nor a
    // removal was tried.
    EXPECT_EQ(fake->calls().size(), 1u);
}

TEST_F(SecretStoreTest, DeletingOneOfSeveralRewritesTheSmallerMap) {
    seed(R"({"a":"1","b":"2"})");
    ASSERT_TRUE(secure::delete_api_key("a").has_value());
    EXPECT_EQ(fake->item(item()), R"({"b":"2"})");
    EXPECT_EQ(secure::read_map().value(), (SecretMap{{"b", "2"}}));
    // The delete reads once and then caches the smaller map it wrote, so the read_map above needs
    // no second look at the keychain.
    EXPECT_EQ(fake->count(Operation::CopyMatching), 1u);
}

// Removing one name of several is a silent rewrite with no interactive retry. A single blocked
// Update therefore ends the delete, and the caller gets the "write blocked" text instead of a
// prompt.
TEST_F(SecretStoreTest, DeletingOneOfSeveralNeverPromptsAndKeepsTheCacheOnFailure) {
    seed(R"({"a":"1","b":"2"})");
    (void)secure::read_map();
    fake->script(Operation::Update, -25308);
    auto deleted = secure::delete_api_key("a");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(error_text(deleted.error()), "Config error: Keychain write blocked: OSStatus -25308");
    for (const auto& call : fake->calls()) EXPECT_EQ(call.interaction, Interaction::Skip);
    // The entry is still in the keychain, so the cache has to go on showing it.
    EXPECT_EQ(secure::get_api_key("a").value(), "1");
}

TEST_F(SecretStoreTest, DeletingTheLastNameRemovesTheItemAndEmptiesTheCache) {
    seed(R"({"a":"1"})");
    ASSERT_TRUE(secure::delete_api_key("a").has_value());
    EXPECT_EQ(fake->item_count(), 0u);
    // The removal is tried once and silently; when it succeeds, no empty map has to be written.
    EXPECT_EQ(interactions_of(fake->calls(), Operation::Remove), std::vector{Interaction::Skip});
    EXPECT_EQ(fake->count(Operation::Add) + fake->count(Operation::Update), 0u);
    // The cache is gone, not an empty map: the next read asks the keychain.
    fake->clear_calls();
    EXPECT_EQ(secure::get_api_key("a").value(), std::nullopt);
    EXPECT_EQ(fake->count(Operation::CopyMatching), 1u);
}

TEST_F(SecretStoreTest, RefusedItemDeleteFallsBackToWritingTheEmptyMap) {
    // Whatever status refuses the removal, the secret is overwritten with an empty map: the item
    // survives as {} but no longer holds the token.
    for (kc::Status refusal : {-25308, -25293, -25244, -25291, -61}) {
        SCOPED_TRACE(refusal);
        config::secure::testing::clear_cache();
        seed(R"({"oauth_refresh_token":"rt-VERYSECRET"})");
        fake->script(Operation::Remove, refusal);
        ::testing::internal::CaptureStderr();
        auto deleted = secure::delete_api_key("oauth_refresh_token");
        std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(deleted.has_value()) << error_text(deleted.error());
        EXPECT_EQ(fake->item(item()), "{}");
        EXPECT_NE(log.find(fmt::format("WARN murmo_lib::config::secure: Keychain item delete: OSStatus {}", refusal)),
                  std::string::npos)
            << log;
        // Whatever the cache holds now, the token does not come back.
        EXPECT_EQ(secure::get_api_key("oauth_refresh_token").value(), std::nullopt);
        // The first lookup may be answered by the cache. Clearing it makes the second one read the
        // item, which proves that the token is gone from the keychain too.
        config::secure::testing::clear_cache();
        EXPECT_EQ(secure::get_api_key("oauth_refresh_token").value(), std::nullopt);
    }
}

// Three refusals in a row are needed to make this delete fail. Unlike the rewrite that drops one
// name of several, this fallback rewrite may prompt, hence two Update statuses.
TEST_F(SecretStoreTest, DeleteFailsOnlyWhenTheFallbackFailsToo) {
    seed(R"({"oauth_refresh_token":"rt"})");
    fake->script(Operation::Remove, -25308);
    fake->script(Operation::Update, -25308);  // silent rewrite blocked
    fake->script(Operation::Update, -128);    // the user declines the prompt
    auto deleted = secure::delete_api_key("oauth_refresh_token");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(error_text(deleted.error()), "Config error: Keychain 访问已取消");
    EXPECT_EQ(interactions_of(fake->calls(), Operation::Update), (std::vector{Interaction::Skip, Interaction::Allowed}));
    // Nothing is cached, so the next read reports what the keychain really holds.
    EXPECT_EQ(secure::get_api_key("oauth_refresh_token").value(), "rt");
}

// ---- concurrent writers ----

TEST_F(SecretStoreTest, ConcurrentWritersDoNotLoseEachOthersChange) {
    seed(R"({"keep":"1","drop":"2"})");
    // The delay stretches each keychain call, so the read-change-write sequences of the writers
    // would overlap and lose entries if the store did not run them one after another.
    fake->set_call_delay(std::chrono::milliseconds(1));
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < 6; ++writer) {
        writers.emplace_back([writer] {
            for (int round = 0; round < 5; ++round) {
                (void)secure::set_api_key(fmt::format("w{}_{}", writer, round), "v");
            }
        });
    }
    writers.emplace_back([] { (void)secure::delete_api_key("drop"); });
    // Destroying a jthread joins it, so every write has finished before the item is inspected.
    writers.clear();

    auto stored = config::secure::parse_json(*fake->item(item())).value();
    // Six writers times five rounds make 30 new names; with keep added and drop removed that is
    // 31. A lost update would lower the count or bring drop back.
    EXPECT_EQ(stored.size(), 31u);
    EXPECT_EQ(stored.count("drop"), 0u);
    // The cache must end up equal to the item, or later reads would differ from what is stored.
    EXPECT_EQ(secure::read_map().value(), stored);
}

}  // namespace
}  // namespace murmo::test
