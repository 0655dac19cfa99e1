/*
 * Runs every gtest test after initialising the framework's logging.
 */
#include <gtest/gtest.h>

#include "FrameworkLog.h"

int main(int argc, char** argv)
{
    ZOR::FrameworkLog::initialise();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
