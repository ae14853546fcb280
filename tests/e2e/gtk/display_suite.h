#pragma once
// A test suite on a virtual display of its own, started once for the suite and ended after it.
// A test of the suite is skipped, saying why, when no display could be started.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "x_display.h"

namespace tavrel::e2e {

class DisplaySuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string why;
        if (auto started = XDisplay::start(why))
            display_ = std::make_shared<XDisplay>(std::move(*started));
        skipReason_ = why;
    }
    static void TearDownTestSuite() { display_.reset(); }

    void SetUp() override {
        if (!display_) GTEST_SKIP() << "no virtual display: " << skipReason_;
    }

    static inline std::shared_ptr<XDisplay> display_;
    static inline std::string skipReason_;
};

}  // namespace tavrel::e2e
