#pragma once

#include <filesystem>

namespace murmo::data_collector {

// The writer of the local session, correction and judgement records, rooted at
// <app data dir>/data. Building it creates nothing on disk.
class DataCollector {
public:
    explicit DataCollector(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    std::filesystem::path data_dir_;
};

}  // namespace murmo::data_collector
