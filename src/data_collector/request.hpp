#pragma once
// The requests of the three sync phases: the base URL without its trailing slashes followed
// by the path, a bearer token, a JSON body, and a status outside 200 to 299 reported with
// the operation's name, the status and the reply body.

#include <string>
#include <string_view>
#include <vector>

#include "data_collector/types.hpp"
#include "error/app_error.hpp"
#include "platform/http/client.hpp"

namespace murmo::data_collector::uploader {

// "https://host" + "/v1/data/upload", whatever number of slashes ends the base.
std::string request_url(std::string_view base_url, std::string_view path);

// Sends the body; AppError::Http when it cannot be sent, AppError::Polish
// "{operation} {status}: {body}" for a status outside 200 to 299.
VoidResult send_json(const platform::http::ClientOptions& options, std::string method, std::string_view base_url,
                     std::string_view path, std::string_view access_token, std::string body,
                     std::string_view operation);

// POST /v1/data/upload with {"records":[…]}.
VoidResult send_records(const platform::http::ClientOptions& options, std::string_view base_url,
                        std::string_view access_token, const std::vector<DataRecord>& records,
                        std::string_view operation);

}  // namespace murmo::data_collector::uploader
