// The run function of the real program: start-up on the desktop backend.
#include "lib/run.hpp"

namespace murmo {

int run(int, char**) {
    lib::RunOptions options;
    options.backend = lib::make_desktop_backend();
    return lib::run_with(std::move(options));
}

}  // namespace murmo
