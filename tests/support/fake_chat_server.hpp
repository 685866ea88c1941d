#pragma once
// A fake OpenAI-compatible chat-completions service on 127.0.0.1 for tests and benchmarks.
// It records every request and answers POST <base>/chat/completions with scripted replies,
// one per request in the order queued (the fallback once the queue is empty): a JSON body,
// an HTTP error, a server-sent event stream written in chosen byte pieces (events split
// across pieces or merged into one), a stall, or a live stream the test feeds itself.
//
//   murmo::test::FakeChatServer server;
//   server.enqueue(FakeChatServer::stream_events({FakeChatServer::content_chunk("Hel"),
//                                                 FakeChatServer::content_chunk("lo"), "[DONE]"}, 7));
//   PolishClient client(server.base_url(), "m", "key");
//   ... server.requests()[0].body ...
//
// Tool-call rounds: queue one stream per round, built from tool_call_chunk() pieces.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/local_http_server.hpp"

namespace murmo::test {

// Bytes a test pushes into a streamed reply while it is being served.
class LiveStream {
public:
    void push(std::string bytes);
    // Ends the reply once the pushed bytes are written.
    void close();
    // Called on the server thread right after each pushed piece is written to the socket.
    void on_written(std::function<void()> callback);

    // Server side: the next piece, or none when nothing came within `limit`.
    std::optional<std::string> next(std::chrono::milliseconds limit);
    bool drained_and_closed();
    void written();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    bool closed_ = false;
    std::function<void()> on_written_;
};

struct ChatReply {
    int status = 200;
    std::string content_type = "application/json";
    // Written as they are; a streamed reply writes each piece separately, flushing between.
    std::vector<std::string> pieces;
    bool streamed = false;
    // A pause before each streamed piece (lets the client see pieces one by one).
    std::chrono::milliseconds pause_between{0};
    // After the pieces, keep the connection open without a byte for this long.
    std::chrono::milliseconds stall_after{0};
    // A reply that declares this body length and then stops short: the pieces, silence for
    // stall_after, and the connection dropped.
    std::optional<std::size_t> declared_length;
    std::shared_ptr<LiveStream> live;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // When the whole request had arrived, and when its reply was handed over (for a
    // streamed reply: when the stream began).
    std::chrono::system_clock::time_point received_at;
    std::chrono::system_clock::time_point answered_at;

    std::string header(const std::string& lower_name) const;
};

class FakeChatServer {
public:
    // Serves under "/v1" by default: base_url() is "http://127.0.0.1:<port>/v1".
    explicit FakeChatServer(std::string base_path = "/v1");
    ~FakeChatServer();
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    std::string base_url() const;
    int port() const { return server_.port(); }
    // Stops answering (connections are then refused).
    void stop();

    void enqueue(ChatReply reply);
    // Served once the queue is empty; by default a 500 "no scripted reply".
    void set_fallback(ChatReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // The body of the n-th request (from 0).
    std::string body(std::size_t index) const;

    // --- Replies ---------------------------------------------------------------------
    static ChatReply json(std::string body, int status = 200);
    // {"choices":[{"message":{"content":<text>}}]}
    static ChatReply text(std::string_view content);
    static ChatReply error(int status, std::string body, std::string content_type = "text/plain");
    // The exact bytes of an event stream, in these pieces.
    static ChatReply stream(std::vector<std::string> pieces);
    // One "data: <payload>\n\n" event per payload (lines ended by `line_end`: "\n", "\r\n"
    // or "\r"), the whole cut into pieces of `piece_size` bytes (0: one piece per event), so
    // events are split across and merged within pieces.
    static ChatReply stream_events(const std::vector<std::string>& payloads, std::size_t piece_size = 0,
                                   std::string_view line_end = "\n");
    // A 200 stream that sends `pieces` and then nothing for `duration`.
    static ChatReply stall(std::chrono::milliseconds duration, std::vector<std::string> pieces = {});
    static ChatReply live_stream(std::shared_ptr<LiveStream> stream);
    // A head with `status` that promises `declared_length` bytes, then only `sent`, silence
    // for `hold`, and the connection dropped.
    static ChatReply cut(int status, std::size_t declared_length, std::string sent = {},
                         std::chrono::milliseconds hold = {});

    // --- Event payloads --------------------------------------------------------------
    // {"choices":[{"delta":{"content":<text>}}]}
    static std::string content_chunk(std::string_view text);
    // One tool-call fragment: {"choices":[{"delta":{"tool_calls":[{"index":i,"id":…,
    // "function":{"name":…,"arguments":…}}]}}]} with absent parts left out.
    static std::string tool_call_chunk(unsigned index, std::optional<std::string> id, std::optional<std::string> name,
                                       std::optional<std::string> arguments);
    static std::string event(std::string_view payload, std::string_view line_end = "\n") {
        return "data: " + std::string(payload) + std::string(line_end) + std::string(line_end);
    }
    // Cuts bytes into pieces of at most `size` bytes.
    static std::vector<std::string> cut(std::string_view bytes, std::size_t size);

private:
    ChatReply next_reply();
    void serve(ChatReply reply, httplib::Response& response);
    // Waits up to `duration`; false when the server is stopping.
    bool wait_unless_stopping(std::chrono::milliseconds duration);

    std::string base_path_;
    LocalHttpServer server_;
    mutable std::mutex mutex_;
    std::deque<ChatReply> queue_;
    ChatReply fallback_;
    std::vector<RecordedRequest> requests_;
    // Wakes stalled and live replies when the server shuts down.
    bool stopping_ = false;
    std::condition_variable stop_changed_;
};

}  // namespace murmo::test
