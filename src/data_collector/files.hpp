#pragma once
// The data folder and how its files are read: whole, then cut into lines.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace murmo::data_collector {

// The file's bytes, or the errno of the failure.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// The lines of the text: cut at each line feed, a carriage return right before it dropped;
// the last line needs no line feed, and nothing after a final line feed is a line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace murmo::data_collector
