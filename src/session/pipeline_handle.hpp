#pragma once
// The owner of a running capture-to-transcript pipeline. Dropping it ends the pipeline at
// once: the capture thread sees the stop flag within 100 ms, the tasks are aborted and the
// pipeline's channels are closed, so no stage stays blocked on a neighbour that is gone.
// `drain` ends it in order instead, letting the last audio be recognised.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/runtime.hpp"

namespace murmo::session {

class PipelineHandle {
public:
    // `close_channels` closes every channel of the pipeline (run when the handle is dropped).
    PipelineHandle(std::shared_ptr<std::atomic<bool>> stop_flag, std::optional<runtime::TaskHandle> vad_task,
                   std::optional<runtime::TaskHandle> stt_task, std::function<void()> close_channels);
    PipelineHandle(PipelineHandle&& other) noexcept;
    PipelineHandle& operator=(PipelineHandle&& other) noexcept;
    PipelineHandle(const PipelineHandle&) = delete;
    PipelineHandle& operator=(const PipelineHandle&) = delete;
    ~PipelineHandle();

    // Sets the stop flag, then awaits the voice-detection task and the recogniser task one
    // after the other, each for at most the limit. A task that overruns is let go, not
    // aborted. The caller drops the handle afterwards.
    void drain(std::chrono::milliseconds limit);

    bool stop_requested() const { return stop_flag_ && stop_flag_->load(); }

private:
    void release();

    std::shared_ptr<std::atomic<bool>> stop_flag_;
    std::optional<runtime::TaskHandle> vad_task_;
    std::optional<runtime::TaskHandle> stt_task_;
    std::function<void()> close_channels_;
};

}  // namespace murmo::session
