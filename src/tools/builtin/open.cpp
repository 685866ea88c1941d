/*
 * Turns a name given by the model into a web address or a desktop entry and starts a helper
 * program with it. Websites go through resolve_url_target to xdg-open, applications through
 * resolve_app_entry to gtk-launch. Both resolvers look in a fixed alias table first and otherwise
 * derive the target from the trimmed argument. The two differ in what they report: the application
 * launch waits for an exit code, the website launch checks only whether the helper could be
 * started.
 */
#include "tools/builtin/open.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>

#include "tools/child_process.hpp"
#include "tools/text.hpp"
#include "base/text.hpp"

namespace murmo::tools::builtin::open {

namespace {

struct SiteAlias {
    std::string_view key;
    std::string_view host;
};

constexpr std::string_view kBaiduHost = "www.baidu.com";

// Searched from top to bottom for an exact match, case included, so each spelling needs its own
// row. Spaces are trimmed only at the ends of the argument, which is why "stack overflow" can be a
// key.
constexpr SiteAlias kSites[] = {
    {"baidu", kBaiduHost},
    {"百度", kBaiduHost},
    {"google", "www.google.com"},
    {"谷歌", "www.google.com"},
    {"bing", "www.bing.com"},
    {"必应", "www.bing.com"},
    {"zhihu", "www.zhihu.com"},
    {"知乎", "www.zhihu.com"},
    {"weibo", "weibo.com"},
    {"微博", "weibo.com"},
    {"x", "x.com"},
    {"twitter", "x.com"},
    {"推特", "x.com"},
    {"taobao", "www.taobao.com"},
    {"淘宝", "www.taobao.com"},
    {"jd", "www.jd.com"},
    {"京东", "www.jd.com"},
    {"douyin", "www.douyin.com"},
    {"抖音", "www.douyin.com"},
    {"bilibili", "www.bilibili.com"},
    {"b站", "www.bilibili.com"},
    {"哔哩哔哩", "www.bilibili.com"},
    {"youtube", "www.youtube.com"},
    {"油管", "www.youtube.com"},
    {"xiaohongshu", "www.xiaohongshu.com"},
    {"小红书", "www.xiaohongshu.com"},
    {"douban", "www.douban.com"},
    {"豆瓣", "www.douban.com"},
    {"github", "github.com"},
    {"stackoverflow", "stackoverflow.com"},
    {"stack overflow", "stackoverflow.com"},
    {"wechat", "weixin.qq.com"},
    {"微信", "weixin.qq.com"},
    {"feishu", "www.feishu.cn"},
    {"飞书", "www.feishu.cn"},
    {"lark", "www.feishu.cn"},
    {"dingtalk", "www.dingtalk.com"},
    {"钉钉", "www.dingtalk.com"},
    {"qq", "www.qq.com"},
    {"腾讯", "www.qq.com"},
    {"163", "www.163.com"},
    {"网易", "www.163.com"},
};

// The desktop's counterparts of the well-known application names, as desktop entries of
// the common desktops, tried in order.
struct AppAlias {
    // Spellings compared exactly, which is why "terminal" and "Terminal" both appear.
    std::vector<std::string_view> keys;
    // Names without the ".desktop" ending, in order of preference. The list must not be empty,
    // because resolve_app_entry falls back to its first element.
    std::vector<std::string_view> entries;
};

const std::vector<AppAlias>& app_aliases() {
    // Built once, on the first call, and shared by reference afterwards; the views point to string
    // literals, which live as long as the program.
    static const std::vector<AppAlias> aliases{
        {{"terminal", "Terminal", "终端"},
         {"org.gnome.Terminal", "org.gnome.Console", "org.kde.konsole", "xfce4-terminal", "lxterminal",
          "debian-uxterm", "debian-xterm"}},
        {{"finder", "Finder", "文件管理", "文件管理器", "文件浏览器"},
         {"org.gnome.Nautilus", "org.kde.dolphin", "thunar", "pcmanfm", "nemo", "caja"}},
        {{"settings", "Settings", "设置", "系统设置"},
         {"org.gnome.Settings", "gnome-control-center", "systemsettings", "xfce-settings-manager",
          "cinnamon-settings"}},
        {{"wechat", "WeChat", "微信"}, {"wechat"}},
        {{"vscode", "VSCode", "VS Code"}, {"code"}},
        {{"notepad", "textedit", "记事本", "文本编辑器"},
         {"org.gnome.TextEditor", "org.gnome.gedit", "org.kde.kate", "mousepad", "pluma", "xed"}},
        {{"calculator", "计算器"}, {"org.gnome.Calculator", "gnome-calculator", "org.kde.kcalc", "galculator"}},
    };
    return aliases;
}

// Looks for "<entry>.desktop" directly in each application folder, not in subfolders. The
// error_code form makes a missing or unreadable folder count as "not here" instead of throwing.
bool entry_installed(std::string_view entry) {
    for (const auto& dir : application_dirs()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(dir) / (std::string(entry) + ".desktop"), ec)) {
            return true;
        }
    }
    return false;
}

// Gives "Some(2)" for exit code 2 and "None" when the process ended without one.
std::string exit_code_debug(const std::optional<int>& code) {
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

}  // namespace

// The user's own folder comes before the shared ones. XDG_DATA_HOME replaces the HOME default and
// is not added to it; when neither is set, only the shared folders remain. The environment is read
// anew on each call, and the folders are not checked for existence.
std::vector<std::string> application_dirs() {
    std::vector<std::string> dirs;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home && *data_home) {
        dirs.push_back(std::string(data_home) + "/applications");
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        dirs.push_back(std::string(home) + "/.local/share/applications");
    }
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share";
    // Splits at ':' and drops empty parts: "/a::/b" gives "/a/applications" and "/b/applications".
    // Without another colon, substr takes the rest and the loop ends.
    while (!list.empty()) {
        auto colon = list.find(':');
        auto dir = list.substr(0, colon);
        if (!dir.empty()) dirs.push_back(std::string(dir) + "/applications");
        if (colon == std::string_view::npos) break;
        list.remove_prefix(colon + 1);
    }
    return dirs;
}

std::string OpenUrl::description() const {
    return "Open a website/URL in the user's default web browser. Use this for websites like baidu.com, github.com, "
           "etc. Do NOT use this for desktop applications like WeChat, VS Code — use open_app instead. Accepts full "
           "URLs or site names which will be resolved to URLs.";
}

Json OpenUrl::parameters_schema() const {
    return {{"type", "object"},
            {"properties",
             {{"url",
               {{"type", "string"},
                {"description",
                 "The URL to open. Can be a full URL (https://example.com) or a domain name (example.com). If no "
                 "scheme is provided, https:// is assumed."}}}}},
            {"required", Json::array({"url"})}};
}

std::string resolve_url_target(std::string_view argument) {
    if (argument.starts_with("http://") || argument.starts_with("https://")) return std::string(argument);
    auto trimmed = base::trim_white_space(argument);
    // Has to come before the dot test and the search, since most keys contain no dot and would
    // otherwise become search terms.
    for (const auto& site : kSites) {
        if (site.key == trimmed) return fmt::format("https://{}", site.host);
    }
    if (trimmed.find('.') != std::string_view::npos) return fmt::format("https://{}", trimmed);
    return fmt::format("https://{}/s?wd={}", kBaiduHost, trimmed);
}

ToolOutcome OpenUrl::execute(Json arguments, std::stop_token) const {
    if (auto refused = check_arguments(arguments)) return std::unexpected(std::move(*refused));
    auto url = string_arg(arguments, "url");
    if (!url) return std::unexpected("missing 'url' parameter");
    // Every target starts with "http://" or "https://", so xdg-open only ever opens a web
    // address in the browser, never a local file or another handler.
    auto target = resolve_url_target(*url);
    process::ChildSpec spec;
    spec.argv = {"xdg-open", target};
    // Only a failure to start is seen here; no exit status is read, so the success text says that
    // xdg-open was started with the target.
    if (auto failure = process::start_detached(spec)) {
        return std::unexpected(fmt::format("failed to open: {}", failure->text));
    }
    return fmt::format("Opened URL: {}", target);
}

std::string OpenApp::description() const {
    return "Launch a desktop application by name. Use this for native/installed apps like WeChat, VS Code, "
           "Terminal, Finder, etc. Do NOT use this for websites — use open_url instead. On macOS use the app name "
           "(e.g. 'Safari', 'WeChat'), on Windows use the executable name (e.g. 'notepad'), on Linux use the "
           "command name (e.g. 'firefox', 'wechat').";
}

Json OpenApp::parameters_schema() const {
    return {{"type", "object"},
            {"properties", {{"name", {{"type", "string"}, {"description", "Application name or path to launch"}}}}},
            {"required", Json::array({"name"})}};
}

// Maps a known name to the first of its entries that is installed. With only Konsole present, "终端"
// passes over the two GNOME entries and gives "org.kde.konsole". A name that is not in the table
// is returned trimmed, to be taken as an entry name itself.
std::string resolve_app_entry(std::string_view argument) {
    auto trimmed = base::trim_white_space(argument);
    for (const auto& alias : app_aliases()) {
        for (auto key : alias.keys) {
            if (key != trimmed) continue;
            for (auto entry : alias.entries) {
                if (entry_installed(entry)) return std::string(entry);
            }
            // None is installed: the preferred entry is returned all the same, so the launch fails
            // with a concrete name in its message.
            return std::string(alias.entries.front());
        }
    }
    return std::string(trimmed);
}

ToolOutcome OpenApp::execute(Json arguments, std::stop_token stop) const {
    if (auto refused = check_arguments(arguments)) return std::unexpected(std::move(*refused));
    auto name = string_arg(arguments, "name");
    if (!name) return std::unexpected("missing 'name' parameter");
    auto entry = resolve_app_entry(*name);
    // gtk-launch starts only installed desktop entries: a path or a command line given as
    // the name is simply not found. "--" keeps a name starting with "-" from reading as
    // an option.
    process::ChildSpec spec;
    spec.argv = {"gtk-launch", "--", entry};
    // The started application can inherit these streams and outlive gtk-launch; with Null it has
    // none of ours to hold open.
    spec.output = process::Output::Null;
    spec.error = process::Output::Null;
    process::ChildOutput output;
    if (auto failure = process::run(spec, output, stop)) {
        return std::unexpected(fmt::format("failed to launch app: {}", failure->text));
    }
    // An empty exit code does not compare equal to 0, so a launcher that ended without one is
    // reported as failed, with "None" in the text.
    if (output.exit_code == 0) return fmt::format("Launched app: {}", entry);
    return std::unexpected(
        fmt::format("Failed to launch app '{}' (exit code {})", entry, exit_code_debug(output.exit_code)));
}

}  // namespace murmo::tools::builtin::open
