/*
 * Builds a settings document in memory by appending generated words and history records to the
 * default configuration, then setting the dictation total. Everything derives from the loop
 * indexes, so each call adds the same content, and the index at the end of each id keeps ids
 * distinct within their list.
 */
#pragma once
// A settings document the size of years of use: 10,000 history records, 5,000 words.

#include <string>

#include "config/types/app_config.hpp"

namespace murmo::bench {

inline config::AppConfig large_document() {
    using namespace murmo::config;
    AppConfig config = AppConfig::defaults();
    for (int i = 0; i < 5000; ++i) {
        DictionaryWord word;
        word.id = "1767225600000-w" + std::to_string(i);
        word.text = i % 3 == 0 ? "飞书协作" + std::to_string(i) : "Word" + std::to_string(i);
        word.source = i % 2 == 0 ? "auto" : "manual";
        // The other three words in four keep the default description, so both cases occur.
        if (i % 4 == 0) word.description = "一个常用的专业术语，描述 " + std::to_string(i);
        word.frequency = static_cast<std::uint32_t>(i % 17);
        config.dictionary.words.push_back(std::move(word));
    }
    for (int i = 0; i < 10000; ++i) {
        HistoryRecord record;
        record.id = "1767225600000-r" + std::to_string(i);
        record.created_at = "2026-01-01T00:00:00.000Z";
        record.raw_text = "um so the meeting tomorrow is at ten and we need the \"quarterly\" report " + std::to_string(i);
        // Gives 2,000 chat records and 8,000 with polished text and a duration.
        if (i % 5 == 0) {
            record.record_type = RecordType::Chat;
            record.chat_turns = {{"user", "明天的会议几点？"}, {"assistant", "上午 10:00。\n需要提醒吗？"}};
        } else {
            record.polished_text = "The meeting tomorrow is at ten; we need the quarterly report.";
            record.injected_text = *record.polished_text;
            record.duration_seconds = 3.25 + i * 0.01;
        }
        // Multiples of 50 are also multiples of 5, so all 200 poor-quality records are chat
        // records.
        record.poor_quality = i % 50 == 0;
        config.history.records.push_back(std::move(record));
    }
    config.stats.total_dictation_seconds = 12345.678;
    return config;
}


}  // namespace murmo::bench
