#pragma once
// The shared collector of session, judge and correction records (see writer.hpp).

#include "data_collector/writer.hpp"
