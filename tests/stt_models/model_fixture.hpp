#pragma once
// A models directory and a local model host for the download tests: the host serves the
// files in the folder kModelFolderPath in the way each test asks (with or without a length,
// cut short, refused, held back until released, or moved elsewhere), and records the path
// of every request.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stt/model_manager.hpp"
#include "support/cut_reply.hpp"
#include "support/local_http_server.hpp"
#include "support/test_env.hpp"

namespace murmo::test {

inline constexpr const char* kSenseVoiceArchive = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17.tar.bz2";
inline constexpr const char* kWhisperArchive = "sherpa-onnx-whisper-medium.tar.bz2";
inline constexpr const char* kSileroFile = "silero_vad.onnx";

// The folder of the public release address, so a download's path join is the real one.
inline constexpr const char* kModelFolderPath = "/k2-fsa/sherpa-onnx/releases/download/asr-models";

// Redirected: the body is the address the answer points to. The last three answer a head
// and then fall silent until the host is released: NotFoundHeadOnly a 404 that declares a
// body of 100 bytes, StallAfterHead a 200 declaring the whole file, StallMidway the same
// with the first half sent.
enum class Serve {
    WithLength,
    WithoutLength,
    CutShort,
    NotFound,
    HeldBack,
    Redirected,
    NotFoundHeadOnly,
    StallAfterHead,
    StallMidway
};

struct ServedFile {
    std::string body;
    Serve how = Serve::WithLength;
};

class ModelHost {
public:
    ModelHost() {
        server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            ServedFile file;
            {
                std::lock_guard lock(mutex_);
                paths_.push_back(request.path);
                const std::string folder = std::string(kModelFolderPath) + "/";
                if (!request.path.starts_with(folder)) {
                    response.status = 404;
                    return;
                }
                auto found = files_.find(request.path.substr(folder.size()));
                if (found == files_.end()) {
                    response.status = 404;
                    return;
                }
                file = found->second;
            }
            ++requests_;
            serve(file, response);
        });
        server_.start();
    }
    ~ModelHost() {
        release();
        server_.stop();
    }

    void put(const std::string& name, std::string body, Serve how = Serve::WithLength) {
        std::lock_guard lock(mutex_);
        files_[name] = ServedFile{std::move(body), how};
    }
    void release() {
        released_ = true;
        silence_.open();
    }
    int requests() const { return requests_; }
    // Every path asked for, in order.
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::string base_url() const { return server_.base_url(); }
    std::string folder_url() const { return server_.url(kModelFolderPath); }

private:
    void serve(const ServedFile& file, httplib::Response& response) {
        auto body = std::make_shared<std::string>(file.body);
        switch (file.how) {
            case Serve::NotFound: response.status = 404; return;
            case Serve::Redirected: response.set_redirect(*body, 302); return;
            case Serve::WithLength: response.set_content(*body, "application/octet-stream"); return;
            case Serve::WithoutLength:
                response.set_chunked_content_provider("application/octet-stream",
                                                      [body](size_t offset, httplib::DataSink& sink) {
                                                          if (offset >= body->size()) {
                                                              sink.done();
                                                              return true;
                                                          }
                                                          auto n = std::min<size_t>(body->size() - offset, 32768);
                                                          return sink.write(body->data() + offset, n);
                                                      });
                return;
            case Serve::CutShort:
                // Declares the whole length, sends half, then drops the connection.
                response.set_content_provider(body->size(), "application/octet-stream",
                                              [body](size_t offset, size_t, httplib::DataSink& sink) {
                                                  if (offset >= body->size() / 2) return false;
                                                  return sink.write(body->data() + offset, body->size() / 2 - offset);
                                              });
                return;
            case Serve::NotFoundHeadOnly:
                serve_cut_reply(response, 404, "text/plain", 100, "", [this] { silence_.wait(); });
                return;
            case Serve::StallAfterHead:
            case Serve::StallMidway:
                serve_cut_reply(response, 200, "application/octet-stream", body->size(),
                                file.how == Serve::StallMidway ? body->substr(0, body->size() / 2) : std::string(),
                                [this] { silence_.wait(); });
                return;
            case Serve::HeldBack:
                // The first piece at once, the rest once the test releases it.
                response.set_content_provider(body->size(), "application/octet-stream",
                                              [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                                  if (offset > 0) {
                                                      for (int i = 0; i < 1000 && !released_; ++i) {
                                                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                                      }
                                                  }
                                                  auto n = std::min<size_t>(body->size() - offset, 1024);
                                                  return sink.write(body->data() + offset, n);
                                              });
                return;
        }
    }

    LocalHttpServer server_;
    std::mutex mutex_;
    std::map<std::string, ServedFile> files_;
    std::vector<std::string> paths_;
    std::atomic<bool> released_{false};
    ReplyGate silence_;
    std::atomic<int> requests_{0};
};

// A model source on the local host with the digests of the files it serves.
inline stt::ModelSource local_source(const ModelHost& host, const std::map<std::string, std::string>& digests) {
    stt::ModelSource source;
    source.base_url = host.folder_url();
    for (const auto& [id, digest] : digests) source.sha256[id] = digest;
    return source;
}

}  // namespace murmo::test
