// Until the desktop backend is built, `murmo` runs on the headless one.
#include "framework/headless/headless_backend.hpp"
#include "lib/run.hpp"

namespace murmo::lib {

std::unique_ptr<framework::Backend> make_desktop_backend() {
    return std::make_unique<framework::headless::HeadlessBackend>();
}

}  // namespace murmo::lib
