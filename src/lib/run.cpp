#include "lib/run.hpp"

namespace murmo {

int run(int, char**) { return 0; }

}  // namespace murmo
