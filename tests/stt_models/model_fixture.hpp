#pragma once
// A models directory and a local model host for the download tests: the host serves the
// files under /voice/ in the way each test asks (with or without a length, cut short,
// refused, or held back until released).

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "stt/model_manager.hpp"
#include "support/local_http_server.hpp"
#include "support/test_env.hpp"

namespace murmo::test {

inline constexpr const char* kSenseVoiceArchive = "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17.tar.bz2";
inline constexpr const char* kWhisperArchive = "sherpa-onnx-whisper-medium.tar.bz2";
inline constexpr const char* kSileroFile = "silero_vad.onnx";

enum class Serve { WithLength, WithoutLength, CutShort, NotFound, HeldBack };

struct ServedFile {
    std::string body;
    Serve how = Serve::WithLength;
};

class ModelHost {
public:
    ModelHost() {
        server_->Get("/voice/(.*)", [this](const httplib::Request& request, httplib::Response& response) {
            ServedFile file;
            {
                std::lock_guard lock(mutex_);
                auto found = files_.find(request.matches[1].str());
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
    void release() { released_ = true; }
    int requests() const { return requests_; }
    std::string base_url() const { return server_.base_url(); }

private:
    void serve(const ServedFile& file, httplib::Response& response) {
        auto body = std::make_shared<std::string>(file.body);
        switch (file.how) {
            case Serve::NotFound: response.status = 404; return;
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
    std::atomic<bool> released_{false};
    std::atomic<int> requests_{0};
};

// A model source on the local host with the digests of the files it serves.
inline stt::ModelSource local_source(const ModelHost& host, const std::map<std::string, std::string>& digests) {
    stt::ModelSource source;
    source.base_url = host.base_url();
    for (const auto& [id, digest] : digests) source.sha256[id] = digest;
    return source;
}

}  // namespace murmo::test
