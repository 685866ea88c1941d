/*
 * Pins the text the prompt builders produce, mostly by comparing whole strings, so that one
 * changed space or line break fails a check. The polish builder starts from a custom prompt or the
 * default one and appends a hotword section when there are entries; the translation builder puts a
 * language name into its template. The profile hint and the dictionary entry are formatted on
 * their own. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "polish/prompt.hpp"

namespace murmo::polish::prompt {
namespace {

std::size_t count_lines(std::string_view text) {
    // Counts line breaks, so text after the last break adds nothing: "a\nb" gives 1.
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

TEST(PromptTexts, FixedPromptsHaveTheirExactSizes) {
    EXPECT_EQ(DEFAULT_POLISH_PROMPT.size(), 3038u);
    EXPECT_EQ(count_lines(DEFAULT_POLISH_PROMPT), 43u);
    EXPECT_TRUE(DEFAULT_POLISH_PROMPT.starts_with("你负责语音识别输出内容的后处理,任务为"));
    EXPECT_TRUE(DEFAULT_POLISH_PROMPT.ends_with("  3. 将模型参数 scale 到更大规模\n"));

    // Sizes are bytes of UTF-8, not characters: 35 characters of three bytes each make 105.
    EXPECT_EQ(CHAT_SYSTEM_PROMPT.size(), 105u);
    EXPECT_EQ(CHAT_SYSTEM_PROMPT, "你是一位知识渊博、回答简洁的助手。直接回答问题，不要废话，使用纯文本。");

    EXPECT_EQ(TOOL_CHAT_SYSTEM_PROMPT.size(), 1112u);
    EXPECT_EQ(count_lines(TOOL_CHAT_SYSTEM_PROMPT), 18u);  // 19 lines, no final line break
    EXPECT_TRUE(TOOL_CHAT_SYSTEM_PROMPT.starts_with("你是 murmo 语音助手，知识渊博、回答简洁。\n\n## 工具使用\n"));
    EXPECT_TRUE(TOOL_CHAT_SYSTEM_PROMPT.ends_with("用 open_app 传应用名称"));
}

TEST(BuildPolishPrompt, BlankCustomPromptsFallBackToTheBuiltInOne) {
    // The last sample is an ideographic space and a no-break space, so a blank test that knows
    // only ASCII whitespace would fail here.
    for (const char* blank : {"", "   ", " \n\t\r\n ", "\u3000\u00A0"}) {
        EXPECT_EQ(build_polish_prompt(blank, {}), DEFAULT_POLISH_PROMPT) << blank;
    }
    // Used exactly as given, surrounding spaces and placeholder included.
    EXPECT_EQ(build_polish_prompt("  Fix: {{text}} ", {}), "  Fix: {{text}} ");
}

TEST(BuildPolishPrompt, EntriesAddTheHotwordSection) {
    const std::string rules =
        "\n- 根据上下文将不符合文意的识别词改为热词\n- 人名、产品名、英文术语必须与热词表完全一致\n"
        "- 带 ⚡ 标记的为高频词，纠错优先级最高";
    // The default prompt ends with its own line break, so two empty lines stand before the heading
    // here, but only one after the custom "P" below.
    EXPECT_EQ(build_polish_prompt("", {"A", "B"}),
              std::string(DEFAULT_POLISH_PROMPT) + "\n\n## 热词纠错（最高优先级）\n- 用户专属热词表：A、B" + rules);
    EXPECT_EQ(build_polish_prompt("P", {"only"}), "P\n\n## 热词纠错（最高优先级）\n- 用户专属热词表：only" + rules);
}

TEST(BuildTranslationPrompt, CodesMatchOnlyExactly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"en", "English"},      {"en-US", "English"},     {"zh", "Chinese (Simplified)"},
        {"zh-CN", "Chinese (Simplified)"}, {"zh-TW", "Chinese (Traditional)"}, {"ja-JP", "Japanese"},
        {"ko", "Korean"},       {"es-ES", "Spanish"},     {"fr", "French"},
        {"de-DE", "German"},    {"pt", "Portuguese"},     {"pt-BR", "Portuguese"},
        {"EN", "EN"},           {"en-GB", "en-GB"},       {"it", "it"},
        {"tw", "tw"},           {"", ""},                 {"english", "english"},
    };
    // A code outside the table comes back unchanged, so "en-GB" is not shortened to "en" and "EN"
    // is not lowered.
    for (const auto& [code, name] : cases) EXPECT_EQ(language_name(code), name) << code;

    EXPECT_EQ(build_translation_prompt("zh-TW"),
              "You are a translator. Translate the following text to Chinese (Traditional).\nRules:\n"
              "- Output ONLY the translated text, nothing else.\n- Preserve the original meaning and tone.\n"
              "- Use plain text only. Do NOT use Markdown.\n- Do NOT add explanations or notes.");
}

TEST(BuildProfileHint, ListsOnlyWhatTheProfileHolds) {
    config::UserProfileConfig profile;
    profile.bio = "not used";
    EXPECT_EQ(build_profile_hint(profile), std::nullopt);

    // The empty interest is kept and joined like the others, which leaves two separators in a row.
    profile.interests = {"跑步", "", "摄影"};
    EXPECT_EQ(build_profile_hint(profile), "## 用户画像\n- 兴趣爱好：跑步、、摄影");

    profile.occupation = " 工程师";
    EXPECT_EQ(build_profile_hint(profile), "## 用户画像\n- 用户职业： 工程师\n- 兴趣爱好：跑步、、摄影");

    profile.interests.clear();
    EXPECT_EQ(build_profile_hint(profile), "## 用户画像\n- 用户职业： 工程师");
}

TEST(DictionaryEntry, DescriptionGoesInFullWidthParentheses) {
    config::DictionaryWord word;
    word.text = "murmo";
    EXPECT_EQ(format_dictionary_entry(word), "murmo");
    // An empty description counts as none; otherwise the entry would end in an empty pair of
    // parentheses.
    word.description = "";
    EXPECT_EQ(format_dictionary_entry(word), "murmo");
    word.description = "产品名";
    EXPECT_EQ(format_dictionary_entry(word), "murmo（产品名）");
}

}  // namespace
}  // namespace murmo::polish::prompt
