#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

// The widget benchmarks run on the offscreen platform, whatever display the machine has.

// A whole main for a benchmark of widgets: the application object lives here, so it goes after
// every widget and before the statics.
inline int RunOffscreenBenchmarks(int argc, char** argv)
{
    int qtArgc = 3;
    char platformFlag[] = "-platform";
    char platform[] = "offscreen";
    char* qtArgv[] = {argv[0], platformFlag, platform, nullptr};
    QApplication app(qtArgc, qtArgv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// For a benchmark that keeps the library's own main: the application, made on first use.
inline QApplication& OffscreenApp()
{
    static int argc = 3;
    static char name[] = "VantriqBench";
    static char platformFlag[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, platformFlag, platform, nullptr};
    static QApplication app(argc, argv);
    return app;
}
