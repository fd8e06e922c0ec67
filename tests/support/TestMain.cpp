// The main function of every test program: OpenCV kept to its errors, then GoogleTest.
#include <gtest/gtest.h>

#include "vision/Log.h"

int main(int argc, char** argv)
{
    Log::QuietOpenCv();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
