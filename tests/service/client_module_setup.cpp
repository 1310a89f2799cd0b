// The test program is not installed beside the HTTP client module: it opens the session on the
// build's module before any test, and every later openInternetSession gives that result.
#include "service/internet_session.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class BuildsClientModule : public ::testing::Environment {
public:
    void SetUp() override {
        std::string error;
        ASSERT_NE(ventrix::httpClientModuleFrom(VENTRIX_CLIENT_MODULE, error), nullptr) << error;
        ASSERT_TRUE(ventrix::openInternetSession(error)) << error;
    }
};

[[maybe_unused]] ::testing::Environment* const buildsClientModule =
    ::testing::AddGlobalTestEnvironment(new BuildsClientModule);

} // namespace
