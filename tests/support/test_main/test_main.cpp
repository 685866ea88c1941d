// The entry of the test programs. Tests leave pool tasks, timers and library threads behind
// them; the process ends with the tests' status the way the program does, without exit
// handlers or static destructors that would tear state down under those threads.
#include <gtest/gtest.h>

#include "base/process_end.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    murmo::base::end_process(RUN_ALL_TESTS());
}
