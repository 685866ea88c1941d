/*
 * Serves chat completions from a queue of prepared replies, each sent whole, in chunks, fed live
 * by the test, or cut short. The POST handler records the request, takes the next reply or the
 * fallback, and hands it to serve. Static builders make the replies, while a LiveStream carries
 * pieces from the test's thread to the connection's. Pauses all go through wait_unless_stopping,
 * so stop() can end them early.
 */
#include "support/fake_chat_server.hpp"

#include "support/cut_reply.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <thread>

namespace murmo::test {

// --- LiveStream ------------------------------------------------------------------------

void LiveStream::push(std::string bytes) {
    {
        std::lock_guard lock(mutex_);
        pieces_.push_back(std::move(bytes));
    }
    changed_.notify_all();
}

void LiveStream::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void LiveStream::on_written(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    on_written_ = std::move(callback);
}

// An empty result means either that the limit passed or that the stream is closed and empty;
// drained_and_closed tells which. Pieces pushed before close() are still handed out after it.
std::optional<std::string> LiveStream::next(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !pieces_.empty() || closed_; });
    if (pieces_.empty()) return std::nullopt;
    auto piece = std::move(pieces_.front());
    pieces_.pop_front();
    return piece;
}

bool LiveStream::drained_and_closed() {
    std::lock_guard lock(mutex_);
    return closed_ && pieces_.empty();
}

// Calls a copy with the lock released, so the callback may itself push the next piece or close the
// stream without deadlock.
void LiveStream::written() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        callback = on_written_;
    }
    if (callback) callback();
}

// --- RecordedRequest -------------------------------------------------------------------

std::string RecordedRequest::header(const std::string& lower_name) const {
    auto found = headers.find(lower_name);
    return found == headers.end() ? std::string() : found->second;
}

// --- FakeChatServer --------------------------------------------------------------------

FakeChatServer::FakeChatServer(std::string base_path) : base_path_(std::move(base_path)) {
    // Set before the server starts, so a request no test prepared for gets a clear 500.
    fallback_ = error(500, "no scripted reply");
    server_->Post(base_path_ + "/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
        RecordedRequest recorded;
        recorded.received_at = std::chrono::system_clock::now();
        recorded.method = request.method;
        recorded.path = request.path;
        recorded.body = request.body;
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
            recorded.headers.emplace(std::move(lower), value);
        }
        ChatReply reply;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            // An index rather than a reference, since other requests may grow the vector and move
            // its elements while this one is served. Records are only ever appended, so it stays
            // right.
            index = requests_.size();
            requests_.push_back(std::move(recorded));
            if (queue_.empty()) {
                // The fallback is copied and can be used again, while a queued reply is moved out
                // and serves one request.
                reply = fallback_;
            } else {
                reply = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        serve(std::move(reply), response);
        std::lock_guard lock(mutex_);
        // For a streamed reply this is when the provider was installed, not when the last piece
        // went out, as serve returns before any is written.
        requests_[index].answered_at = std::chrono::system_clock::now();
    });
    server_.start();
}

FakeChatServer::~FakeChatServer() { stop(); }

// The flag goes up first, so paused or stalled replies give up before server_.stop() is called.
void FakeChatServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_changed_.notify_all();
    server_.stop();
}

std::string FakeChatServer::base_url() const { return server_.base_url() + base_path_; }

void FakeChatServer::enqueue(ChatReply reply) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
}

void FakeChatServer::set_fallback(ChatReply reply) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(reply);
}

std::vector<RecordedRequest> FakeChatServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeChatServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::string FakeChatServer::body(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < requests_.size() ? requests_[index].body : std::string();
}

// True when the full duration passed, false as soon as the server is stopping, which callers take
// as the sign to drop the reply.
bool FakeChatServer::wait_unless_stopping(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !stop_changed_.wait_for(lock, duration, [&] { return stopping_; });
}

// A declared length wins over streaming: the pieces are joined and sent short, and stall_after
// becomes the time the connection is held open.
void FakeChatServer::serve(ChatReply reply, httplib::Response& response) {
    if (reply.declared_length) {
        std::string sent;
        for (const auto& piece : reply.pieces) sent += piece;
        serve_cut_reply(response, reply.status, reply.content_type, *reply.declared_length, std::move(sent),
                        [this, hold = reply.stall_after] { wait_unless_stopping(hold); });
        return;
    }
    response.status = reply.status;
    if (!reply.streamed) {
        std::string body;
        for (const auto& piece : reply.pieces) body += piece;
        response.set_content(body, reply.content_type);
        return;
    }
    // The provider runs after serve has returned, so it has to share ownership of the reply; a
    // reference to the parameter would dangle.
    auto shared = std::make_shared<ChatReply>(std::move(reply));
    response.set_chunked_content_provider(shared->content_type, [this, shared](std::size_t, httplib::DataSink& sink) {
        for (const auto& piece : shared->pieces) {
            // The pause comes before every piece, the first included. Returning false aborts the
            // response without its closing chunk.
            if (shared->pause_between.count() > 0 && !wait_unless_stopping(shared->pause_between)) return false;
            if (!sink.write(piece.data(), piece.size())) return false;
        }
        if (shared->live) {
            while (true) {
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_) return false;
                }
                // The short limit brings the loop back to check stopping_ about every 50 ms while
                // the test pushes nothing.
                if (auto piece = shared->live->next(std::chrono::milliseconds(50))) {
                    if (!sink.write(piece->data(), piece->size())) return false;
                    shared->live->written();
                    continue;
                }
                if (shared->live->drained_and_closed()) break;
            }
        }
        // Stalls after the last piece but before done() sends the closing chunk, so the client has
        // all the data yet cannot tell that the reply is over.
        if (shared->stall_after.count() > 0 && !wait_unless_stopping(shared->stall_after)) return false;
        sink.done();
        return true;
    });
}

ChatReply FakeChatServer::json(std::string body, int status) {
    ChatReply reply;
    reply.status = status;
    reply.pieces.push_back(std::move(body));
    return reply;
}

ChatReply FakeChatServer::text(std::string_view content) {
    nlohmann::json body = {{"choices", nlohmann::json::array({{{"message", {{"content", content}}}}})}};
    return json(body.dump());
}

ChatReply FakeChatServer::error(int status, std::string body, std::string content_type) {
    ChatReply reply = json(std::move(body), status);
    reply.content_type = std::move(content_type);
    return reply;
}

ChatReply FakeChatServer::stream(std::vector<std::string> pieces) {
    ChatReply reply;
    reply.content_type = "text/event-stream";
    reply.streamed = true;
    reply.pieces = std::move(pieces);
    return reply;
}

// With piece_size 0 each event is its own piece. Otherwise the events are joined and cut by byte
// count, so a piece may end inside a line or a multi-byte character, which tests how the client
// reassembles them.
ChatReply FakeChatServer::stream_events(const std::vector<std::string>& payloads, std::size_t piece_size,
                                        std::string_view line_end) {
    if (piece_size == 0) {
        std::vector<std::string> pieces;
        for (const auto& payload : payloads) pieces.push_back(event(payload, line_end));
        return stream(std::move(pieces));
    }
    std::string all;
    for (const auto& payload : payloads) all += event(payload, line_end);
    return stream(cut(all, piece_size));
}

ChatReply FakeChatServer::stall(std::chrono::milliseconds duration, std::vector<std::string> pieces) {
    ChatReply reply = stream(std::move(pieces));
    reply.stall_after = duration;
    return reply;
}

ChatReply FakeChatServer::live_stream(std::shared_ptr<LiveStream> stream_source) {
    ChatReply reply = stream({});
    reply.live = std::move(stream_source);
    return reply;
}

// Only declares a length; for the reply to stop short, declared_length must be greater than the
// size of sent.
ChatReply FakeChatServer::cut(int status, std::size_t declared_length, std::string sent,
                              std::chrono::milliseconds hold) {
    ChatReply reply = error(status, std::move(sent));
    reply.declared_length = declared_length;
    reply.stall_after = hold;
    return reply;
}

std::string FakeChatServer::content_chunk(std::string_view text) {
    nlohmann::json chunk = {{"choices", nlohmann::json::array({{{"delta", {{"content", text}}}}})}};
    return chunk.dump();
}

// Absent parts are left out rather than sent as null, so a call can be spread over several chunks:
// id and name first, then chunks holding just the index and a fragment of the arguments.
std::string FakeChatServer::tool_call_chunk(unsigned index, std::optional<std::string> id,
                                            std::optional<std::string> name, std::optional<std::string> arguments) {
    nlohmann::json call = {{"index", index}};
    if (id) call["id"] = *id;
    if (name || arguments) {
        nlohmann::json function = nlohmann::json::object();
        if (name) function["name"] = *name;
        if (arguments) function["arguments"] = *arguments;
        call["function"] = function;
    }
    nlohmann::json chunk = {
        {"choices", nlohmann::json::array({{{"delta", {{"tool_calls", nlohmann::json::array({call})}}}}})}};
    return chunk.dump();
}

// Cuts "abcdefg" by 3 into "abc", "def" and "g". The size must be above zero or the loop never
// advances; stream_events handles 0 before calling this.
std::vector<std::string> FakeChatServer::cut(std::string_view bytes, std::size_t size) {
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < bytes.size(); i += size) pieces.emplace_back(bytes.substr(i, size));
    return pieces;
}

}  // namespace murmo::test
