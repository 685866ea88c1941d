#include "lib/run.hpp"

int main(int argc, char** argv) { return murmo::run(argc, argv); }
