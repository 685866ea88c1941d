/*
 * Holds a running pipeline's stop flag, task handles and close callback, and ends the pipeline
 * from them in one of two ways. Destruction and move assignment go through release, which aborts
 * the tasks and closes the channels; drain sets the flag and waits for the tasks instead. Both
 * empty the task slots, so dropping the handle after a drain aborts nothing and only closes the
 * channels.
 */
#include "session/pipeline_handle.hpp"

#include <thread>
#include <utility>

namespace murmo::session {

PipelineHandle::PipelineHandle(std::shared_ptr<std::atomic<bool>> stop_flag, std::optional<runtime::TaskHandle> vad_task,
                               std::optional<runtime::TaskHandle> stt_task, std::function<void()> close_channels)
    : stop_flag_(std::move(stop_flag)),
      vad_task_(std::move(vad_task)),
      stt_task_(std::move(stt_task)),
      close_channels_(std::move(close_channels)) {}

// A moved-from std::optional still counts as holding a value, so exchange empties the source's
// slots; otherwise its destructor would call abort on moved-from handles.
PipelineHandle::PipelineHandle(PipelineHandle&& other) noexcept
    : stop_flag_(std::move(other.stop_flag_)),
      vad_task_(std::exchange(other.vad_task_, std::nullopt)),
      stt_task_(std::exchange(other.stt_task_, std::nullopt)),
      close_channels_(std::exchange(other.close_channels_, nullptr)) {}

PipelineHandle& PipelineHandle::operator=(PipelineHandle&& other) noexcept {
    // Without this check a self-assignment would release, and so end, its own pipeline.
    if (this != &other) {
        release();
        stop_flag_ = std::move(other.stop_flag_);
        vad_task_ = std::exchange(other.vad_task_, std::nullopt);
        stt_task_ = std::exchange(other.stt_task_, std::nullopt);
        close_channels_ = std::exchange(other.close_channels_, nullptr);
    }
    return *this;
}

PipelineHandle::~PipelineHandle() { release(); }

void PipelineHandle::release() {
    if (stop_flag_) stop_flag_->store(true);
    if (vad_task_) vad_task_->abort();
    if (stt_task_) stt_task_->abort();
    vad_task_.reset();
    stt_task_.reset();
    // Items already sent stay readable: the forwarder still gets every finished text.
    if (close_channels_) close_channels_();
    close_channels_ = nullptr;
}

void PipelineHandle::drain(std::chrono::milliseconds limit) {
    if (stop_flag_) stop_flag_->store(true);
    // Voice detection goes first because it feeds the recogniser. With a limit of 500 ms the two
    // waits can add up to one second.
    if (auto task = std::exchange(vad_task_, std::nullopt)) (void)task->wait_for(limit);
    if (auto task = std::exchange(stt_task_, std::nullopt)) (void)task->wait_for(limit);
    std::this_thread::yield();
}

}  // namespace murmo::session
