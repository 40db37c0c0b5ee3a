#include <QCoreApplication>

#include <gtest/gtest.h>

#include "../TestRunFolder.h"

// Core tests run with an application object so that code which posts to the main thread has a
// thread to post to; tests that need the posted work run the event loop themselves.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const TestRunFolder runFolder;
    return RUN_ALL_TESTS();
}
