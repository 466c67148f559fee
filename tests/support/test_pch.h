// The headers nearly every test source includes, compiled once for all the test programs
// (cmake/KhTargets.cmake precompiles this file and every kh_test program uses it): GoogleTest and
// the standard library. Only headers that no test source configures with macros of its own belong
// here, and none that define macros a test source may not expect: not Qt's (its keywords `signals`,
// `slots` and `emit` are macros).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
