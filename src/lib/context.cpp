#include "lib/context.hpp"

namespace murmo::lib {

framework::Context generate_context() {
    framework::Context context;
    context.identity = {kIdentifier, kProductName, kVersion};
    return context;
}

}  // namespace murmo::lib
