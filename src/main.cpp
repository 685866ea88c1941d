/*
 * Runs the program and passes its exit code to end_process.
 */
#include "base/process_end.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) { murmo::base::end_process(murmo::run(argc, argv)); }
