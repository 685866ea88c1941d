#pragma once

#include "runtime/runtime.hpp"

namespace murmo::session {

// The owner of a running capture-to-transcript pipeline: dropping it stops the pipeline.
// The session fills in what it owns when it lands.
struct PipelineHandle {
    runtime::OwnedTask task;
};

}  // namespace murmo::session
