/*
 * Builds the HTTP requests of a sync and turns each reply into success or an error. send_records
 * only shapes the body and then goes through send_json, so the URL, the headers and the status
 * check are decided in one place.
 */
#include "data_collector/request.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace murmo::data_collector::uploader {

std::string request_url(std::string_view base_url, std::string_view path) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url) + std::string(path);
}

VoidResult send_json(const platform::http::ClientOptions& options, std::string method, std::string_view base_url,
                     std::string_view path, std::string_view access_token, std::string body,
                     std::string_view operation) {
    platform::http::Request request;
    request.method = std::move(method);
    request.url = request_url(base_url, path);
    request.headers = {{"Authorization", fmt::format("Bearer {}", access_token)}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    auto response = platform::http::Client(options).send(request);
    if (!response) return fail(std::move(response.error()));
    // A refusal by the server still arrives as a response, so the status is checked apart from the
    // send. The reply can hold any bytes and is made valid UTF-8 before it enters the message.
    if (!response->head.is_success()) {
        return fail(AppError::polish(
            fmt::format("{} {}: {}", operation, response->head.status_text(), base::to_valid_utf8(response->body))));
    }
    return {};
}

VoidResult send_records(const platform::http::ClientOptions& options, std::string_view base_url,
                        std::string_view access_token, const std::vector<DataRecord>& records,
                        std::string_view operation) {
    // The array text is already JSON and is spliced in as it stands.
    std::string body = R"({"records":)" + to_json_array_text(records) + "}";
    return send_json(options, "POST", base_url, "/v1/data/upload", access_token, std::move(body), operation);
}

}  // namespace murmo::data_collector::uploader
