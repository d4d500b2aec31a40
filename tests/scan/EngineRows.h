// Registers every engine's row before the first test of a program: the file
// model's tests build nodes and trees of each engine by hand.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/EngineRows.h"

namespace testutil {

class EngineRowsEnvironment : public testing::Environment {
 public:
  void SetUp() override { RegisterEveryEngineRow(); }
};

}  // namespace testutil
