#include <QCoreApplication>

#include <gtest/gtest.h>

#include "../TestRunFolder.h"

// The engine against the simulated drive over real pseudo-terminals; the application object gives
// posted engine events a thread to land on.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const TestRunFolder runFolder;
    return RUN_ALL_TESTS();
}
