/*
 * Fills the registry it is given with one instance of each built-in tool: the shell command, file
 * operations, opening addresses and applications, clipboard, web access and memory. The tools are
 * created here as shared objects and handed straight to the registry. The web tools are built with
 * their default limits.
 */
#include "tools/builtin/register_all.hpp"

#include "tools/builtin/clipboard.hpp"
#include "tools/builtin/file_ops.hpp"
#include "tools/builtin/open.hpp"
#include "tools/builtin/shell.hpp"
#include "tools/builtin/web_search.hpp"

namespace murmo::tools::builtin {

void register_all(ToolRegistry& registry, memory::SharedStore memory_store, const std::filesystem::path& app_data_dir,
                  std::shared_ptr<runtime::Locked<config::AppConfig>>) {
    registry.register_tool(std::make_shared<shell::RunCommand>());
    registry.register_tool(std::make_shared<file_ops::ListDirectory>());
    registry.register_tool(std::make_shared<file_ops::ReadFile>());
    registry.register_tool(std::make_shared<file_ops::WriteFile>());
    registry.register_tool(std::make_shared<file_ops::MovePath>());
    registry.register_tool(std::make_shared<file_ops::DeletePath>());
    registry.register_tool(std::make_shared<open::OpenUrl>());
    registry.register_tool(std::make_shared<open::OpenApp>());
    registry.register_tool(std::make_shared<clipboard::GetClipboard>());
    registry.register_tool(std::make_shared<clipboard::SetClipboard>());
    registry.register_tool(std::make_shared<web_search::WebSearch>());
    registry.register_tool(std::make_shared<web_search::WebFetch>());
    // The four memory tools take the same store handle and the same data folder. Give a further
    // memory tool these same two arguments, so that what one tool saves is there for the others to
    // recall or forget.
    registry.register_tool(std::make_shared<memory::MemorySetCoreTool>(app_data_dir, memory_store));
    registry.register_tool(std::make_shared<memory::MemorySaveTool>(app_data_dir, memory_store));
    registry.register_tool(std::make_shared<memory::MemoryRecallTool>(app_data_dir, memory_store));
    registry.register_tool(std::make_shared<memory::MemoryForgetTool>(app_data_dir, memory_store));
}

}  // namespace murmo::tools::builtin
