// Feeds arbitrary bytes to the settings text reader. The reader must never crash, and
// whatever it accepts must read back equal from each of its three written forms.

#include <cstdint>
#include <string_view>

#include "config/types/codec.hpp"
#include "support.hpp"

namespace {

using namespace murmo::config;
using murmo::fuzz::expect;

template <class T>
void check_record(std::string_view text) {
    T record;
    if (read_text_into(text, record)) return;
    const std::string file = file_text_of(record);
    const std::string compact = compact_text_of(record);
    for (const std::string& written : {file, compact}) {
        T again;
        auto error = read_text_into(written, again);
        expect(!error, "written form does not read back", error ? error->display() : "");
        expect(again == record, "written form reads back different", written);
        expect(file_text_of(again) == file, "file form not stable", written);
    }
    T from_value;
    auto error = read_value_into(value_of(record), from_value);
    expect(!error, "value form does not read back", error ? error->display() : "");
    expect(from_value == record, "value form reads back different", compact);
    // The compact text and the value form carry the same members.
    expect(JsonValue::parse(compact) == value_of(record), "compact text and value form differ", compact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_record<AppConfig>(text);
    check_record<HistoryRecord>(text);
    check_record<DictionaryWord>(text);
    check_record<GeneralConfig>(text);
    check_record<AuthConfig>(text);
    check_record<StatsConfig>(text);
    return 0;
}
