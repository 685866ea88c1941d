/*
 * Turns shortcut texts into modifier bits plus a last key, and back into one canonical text. The
 * names come from JSON embedded in the program; key_names() parses it on first use, and
 * token_table() builds from it a map of lower-cased spellings. parse_accelerator() splits a text
 * and looks each part up in that map, so different spellings of one shortcut give equal results
 * and the same description().
 */
#include "platform/global_shortcuts/accelerator.hpp"

#include <fmt/format.h>

#include <cctype>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace murmo::platform::global_shortcuts {

extern const char kKeyNamesJson[];

namespace {

struct Token {
    KeyKind kind;
    std::string name;  // the list's spelling
};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A missing field or a wrong type makes the JSON library throw, so a malformed list shows up as an
// exception at the first use of the names, not as a parse error text.
KeyNames load_key_names() {
    auto document = nlohmann::json::parse(kKeyNamesJson);
    KeyNames names;
    names.modifiers = document.at("modifiers").get<std::vector<std::string>>();
    names.sided_modifiers = document.at("sidedModifiers").get<std::vector<std::string>>();
    names.keys = document.at("keys").get<std::vector<std::string>>();
    for (const auto& pair : document.at("aliases")) {
        names.aliases.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    return names;
}

// Every spelling, lower-cased, with what it names.
const std::map<std::string, Token>& token_table() {
    static const std::map<std::string, Token> table = [] {
        const auto& names = key_names();
        // emplace keeps the first entry for a spelling, so generic modifiers win over sided ones,
        // and both over keys. Aliases come last because they copy a token already in the table;
        // one whose target is unknown is left out.
        std::map<std::string, Token> tokens;
        for (const auto& name : names.modifiers) tokens.emplace(lower(name), Token{KeyKind::Modifier, name});
        for (const auto& name : names.sided_modifiers) tokens.emplace(lower(name), Token{KeyKind::SidedModifier, name});
        for (const auto& name : names.keys) tokens.emplace(lower(name), Token{KeyKind::Key, name});
        for (const auto& [alias, name] : names.aliases) {
            auto target = tokens.find(lower(name));
            if (target != tokens.end()) tokens.emplace(lower(alias), target->second);
        }
        return tokens;
    }();
    return table;
}

unsigned modifier_bit(std::string_view name) {
    if (name == "Ctrl") return kCtrl;
    if (name == "Alt") return kAlt;
    if (name == "Shift") return kShift;
    if (name == "Meta") return kMeta;
    return 0;
}

// Yields one token more than there are plus signs, empty ones included: "Ctrl++K" gives "Ctrl", ""
// and "K", which the parser then rejects.
std::vector<std::string_view> split_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    while (true) {
        auto plus = text.find('+', start);
        tokens.push_back(base::trim_white_space(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) return tokens;
        start = plus + 1;
    }
}

}  // namespace

const KeyNames& key_names() {
    static const KeyNames names = load_key_names();
    return names;
}

// Bits 1 and 4 with the key "K" give "Ctrl+Shift+K", whatever order the user typed.
std::string Accelerator::description() const {
    std::string text;
    for (const auto& [bit, name] : {std::pair{kCtrl, "Ctrl"}, {kAlt, "Alt"}, {kShift, "Shift"}, {kMeta, "Meta"}}) {
        if (modifiers & bit) text += std::string(name) + "+";
    }
    return text + key;
}

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    if (base::trim_white_space(text).empty()) return std::unexpected(std::string("the shortcut is empty"));
    auto tokens = split_tokens(text);
    const auto& table = token_table();
    Accelerator accelerator;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].empty()) return std::unexpected(fmt::format("\"{}\" has an empty part", text));
        auto found = table.find(lower(tokens[i]));
        if (found == table.end()) return std::unexpected(fmt::format("unknown key \"{}\"", tokens[i]));
        const Token& token = found->second;
        // The last token may be of any kind: "Ctrl+Alt" becomes the kCtrl bit with "Alt" as the
        // key. Earlier modifiers are or-ed together, so repeating one changes nothing.
        if (i + 1 == tokens.size()) {
            accelerator.key = token.name;
            accelerator.kind = token.kind;
        } else if (token.kind == KeyKind::Modifier) {
            accelerator.modifiers |= modifier_bit(token.name);
        } else {
            return std::unexpected(fmt::format("\"{}\" can only be the last key", tokens[i]));
        }
    }
    return accelerator;
}

std::string already_registered_text(const Accelerator& accelerator) {
    return "HotKey already registered: " + accelerator.description();
}

}  // namespace murmo::platform::global_shortcuts
