// The precompiled header of the test programs, made once for all of them
// (tests/CMakeLists.txt): GoogleTest and gmock, which every test parses, and
// the headers of the library's own precompiled header. Headers of our own stay
// out, for the reasons given there.
#pragma once

#include "library.hpp"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
