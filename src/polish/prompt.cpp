/*
 * Builds the system prompts by plain concatenation: a base text comes first and optional sections
 * follow it. Dictionary words are first turned into entries by format_dictionary_entry, and the
 * caller then passes the whole list to build_polish_prompt, which joins it into a single line.
 * Optional parts vanish completely when they have no content, so no heading is left standing
 * alone. The functions keep no state between calls.
 */
#include "polish/prompt.hpp"
#include "base/text.hpp"

#include <array>
#include <utility>

namespace murmo::polish::prompt {

namespace {

constexpr std::string_view kIdeographicComma = "、";

// The separator goes between neighbours only: no items give an empty string, and a single item
// comes back unchanged. Empty items are not skipped.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) joined += separator;
        joined += items[i];
    }
    return joined;
}

// A prompt of full-width or other Unicode spaces counts as blank too.
bool is_blank(std::string_view text) { return base::trim_white_space(text).empty(); }

// One language under its two accepted codes; the name is the English wording that goes into the
// translator prompt.
struct LanguageRow {
    std::string_view short_code;  // empty: no two-letter code
    std::string_view long_code;
    std::string_view name;
};

// "zh" belongs to the Simplified row, so Traditional is reachable only as "zh-TW". No code occurs
// twice, so the order of the rows does not affect the result.
constexpr std::array<LanguageRow, 9> kLanguages{{
    {"en", "en-US", "English"},
    {"zh", "zh-CN", "Chinese (Simplified)"},
    {"", "zh-TW", "Chinese (Traditional)"},
    {"ja", "ja-JP", "Japanese"},
    {"ko", "ko-KR", "Korean"},
    {"es", "es-ES", "Spanish"},
    {"fr", "fr-FR", "French"},
    {"de", "de-DE", "German"},
    {"pt", "pt-BR", "Portuguese"},
}};

}  // namespace

// The final line break matters for spacing: the hotword section begins with two more, which leaves
// two blank lines after this text but only one after a custom prompt without a final break.
const std::string_view DEFAULT_POLISH_PROMPT =
    "你负责语音识别输出内容的后处理,任务为调整句子结构句式，润色用词，格式化排版，增强句子可读性以下是你的工作要求：\n"
    "\n"
    "## 基础要求\n"
    "在不大幅度改变愿意的前提下\n"
    "- 删掉口吃、重复、明显导致语气不连贯的语气词但不要删掉类似句尾的“呢”表示认同的“嗯嗯”这种明显有弱化语气等作用的词\n"
    "- 补全标点（句号、问号、感叹号、逗号、顿号）对于简短的几个字比如“你好”等不需要补标点\n"
    "- 如有改口（”不对/不是…是…”），删除冗余部分只保留改口后的内容\n"
    "- 调整或适当增删用词和句子，使语义通顺，表意准确\n"
    "- 对于“您”不要换成你，这是表示尊重\n"
    "\n"
    "## 数字标准化\n"
    "- 根据上下文将中文数字转换为阿拉伯数字，但不要全部转换，例如”难得一见”就不应该改\n"
    "- 百分比加 %；金额加千位分隔符\n"
    "- 电话号码：”零幺零 八六八八 一二三四” → “010-8688-1234”\n"
    "- 日期：”二零二四年五月十七号” → “2024年5月17日”；整点/半点保持数字即可（”三点” → “3点”，”三点半” → “3点半”），有具体分钟才转 H:MM（”九点四十五分” → “9:45”）\n"
    "\n"
    "##中英语义修正\n"
    "- 当中英混合时，不要进行翻译，例如”token”\n"
    "- 在中英混杂场景、英文不符合语境或者被识别成无意义中文后、大胆进行替换和纠正，优先参考热词表\n"
    "\n"
    "## 格式化要求\n"
    "- 对于长内容应该积极格式化，除非句子确实十分简单，不需要调整结构\n"
    "- 对于短内容应考虑较小幅度必要优化，避免语气等改动过大，更加保守一些\n"
    "当需要进行格式化排版时，根据下述要求格式化：\n"
    "- 有明确顺序（操作步骤/条款/决议）→ 数字序号 1. 2. 3.\n"
    "- 无序内容（任务/建议/参数/排比/行程）→ 减号 -\n"
    "- 有子条目时：第一级数字序号，第二级用 -（缩进两格）\n"
    "- 列表只允许使用数字或者 - 开头，\n"
    "- 每一行末尾不加标点\n"
    "\n"
    "#例子\n"
    "润色前：\n"
    "昨天我有和张三简单聊过这个问题，当时有一个比较初步的观点，就是首先蒸馏这个事情要看，你要提高模型的能力，要看你要是提高，是大模型还是小模型。如果是小模型的话，那就是要蒸馏，用大模型蒸馏小模型。如果是大模型的话，要想解决更难的问题，一个就是要真正的领域专家，顶级专家进来标注，或者就是有一些verification信号，用RO去做，或者就是scanning模型的参数到更大。\n"
    "\n"
    "润色后：\n"
    "昨天我和 张三 简单聊过这个问题，有一个初步观点：\n"
    "\n"
    "要提高模型的能力，关键要看提升的是大模型还是小模型：\n"
    "- 小模型：用大模型蒸馏小模型来提升\n"
    "- 大模型：要解决更难的问题，有三条路：\n"
    "  1. 引入真正的领域顶级专家进行标注\n"
    "  2. 利用 verification 信号，通过 RL 进行训练\n"
    "  3. 将模型参数 scale 到更大规模\n";

const std::string_view CHAT_SYSTEM_PROMPT = "你是一位知识渊博、回答简洁的助手。直接回答问题，不要废话，使用纯文本。";

const std::string_view TOOL_CHAT_SYSTEM_PROMPT =
    "你是 murmo 语音助手，知识渊博、回答简洁。\n"
    "\n"
    "## 工具使用\n"
    "你可以调用系统工具来帮助用户操作电脑。可用工具包括：\n"
    "- 执行终端命令 (run_command)\n"
    "- 浏览目录 (list_directory)、读取文件 (read_file)、写入文件 (write_file)、移动/删除文件\n"
    "- 打开网页 (open_url)：用于在浏览器中打开网站/网页\n"
    "- 启动应用 (open_app)：用于打开本机安装的桌面应用程序\n"
    "- 读写剪贴板 (get_clipboard / set_clipboard)\n"
    "- 网络搜索 (web_search)、抓取网页 (web_fetch)\n"
    "- 记忆管理 (memory_save / memory_recall / memory_forget)\n"
    "\n"
    "### 使用原则\n"
    "1. 当用户请求涉及实际操作时，主动调用工具，不要只口头描述\n"
    "2. 可以一次调用多个工具来完成复杂任务\n"
    "3. 工具执行完成后，用自然语言简洁总结结果\n"
    "4. 纯聊天/知识问答直接回答，无需调用工具\n"
    "5. 危险操作（删除、写入）需用户确认，只读操作可自动执行\n"
    "6. 区分 open_url 和 open_app：网站(如百度/GitHub)用 open_url 传完整URL；桌面应用(如微信/VSCode)用 open_app 传应用名称";

std::string build_polish_prompt(std::string_view custom_prompt, const std::vector<std::string>& entries) {
    // A custom prompt replaces the built-in text entirely; the two are never combined.
    std::string prompt(is_blank(custom_prompt) ? DEFAULT_POLISH_PROMPT : custom_prompt);
    if (entries.empty()) return prompt;
    // The section comes last and applies to custom prompts too. Entries "⚡A" and "B（x）" produce
    // the list "⚡A、B（x）".
    prompt += "\n\n## 热词纠错（最高优先级）\n- 用户专属热词表：";
    prompt += join(entries, kIdeographicComma);
    prompt +=
        "\n- 根据上下文将不符合文意的识别词改为热词"
        "\n- 人名、产品名、英文术语必须与热词表完全一致"
        "\n- 带 ⚡ 标记的为高频词，纠错优先级最高";
    return prompt;
}

std::string language_name(std::string_view code) {
    // Codes match only at their exact length and case: "EN" or "en-GB" stay as they are.
    for (const auto& row : kLanguages) {
        // The length test picks the column to compare. For "zh-TW" the first two rows fail and the
        // third returns "Chinese (Traditional)", while "zh" already stops at the second row.
        if (code.size() == 2 && !row.short_code.empty() && code == row.short_code) return std::string(row.name);
        if (code.size() == 5 && code == row.long_code) return std::string(row.name);
    }
    // An unlisted code such as "pt-PT" ends up in the translator prompt as written, and an empty
    // code gives an empty name.
    return std::string(code);
}

std::string build_translation_prompt(std::string_view target_language) {
    return "You are a translator. Translate the following text to " + language_name(target_language) +
           ".\nRules:\n- Output ONLY the translated text, nothing else.\n- Preserve the original meaning and tone.\n"
           "- Use plain text only. Do NOT use Markdown.\n- Do NOT add explanations or notes.";
}

// Each field adds its own line, so a profile with interests alone gives the heading and one line.
// The tests are for emptiness, not blankness: an occupation made of spaces still gets a line.
std::optional<std::string> build_profile_hint(const config::UserProfileConfig& profile) {
    std::vector<std::string> lines;
    if (!profile.occupation.empty()) lines.push_back("- 用户职业：" + profile.occupation);
    if (!profile.interests.empty()) lines.push_back("- 兴趣爱好：" + join(profile.interests, kIdeographicComma));
    // Tested before the heading is added, so the result is either none or a heading with at least
    // one line.
    if (lines.empty()) return std::nullopt;
    return "## 用户画像\n" + join(lines, "\n");
}

// A missing and an empty description are treated alike, which avoids empty brackets.
// FREQUENCY_MARK is not added here; it shows up only if the word's text already carries it.
std::string format_dictionary_entry(const config::DictionaryWord& word) {
    if (word.description && !word.description->empty()) return word.text + "（" + *word.description + "）";
    return word.text;
}

}  // namespace murmo::polish::prompt
