// Start-up of the executable to its first shown window: the program is started as a user starts
// it (its own folder as working directory, a fresh settings folder), and the time runs from the
// start to the X server's report that its first top-level window is mapped. Each round starts a
// plain Qt Widgets window the same way right after the tool, so the anchor shares the moment's
// load. Needs an X display:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/StartupBench
#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Starts [in] path with [in] configHome as its settings folder; the child's id or -1.
pid_t StartProgram(const char* path, const std::string& configHome)
{
    const std::filesystem::path program(path);
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (chdir(program.parent_path().c_str()) != 0)
        {
            _exit(127);
        }
        setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits up to [in] timeout for a MapNotify of a child of the root; whether one came.
bool WaitForMap(xcb_connection_t* connection, std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    for (;;)
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
        {
            const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped)
            {
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0 || xcb_connection_has_error(connection) != 0)
        {
            return false;
        }
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
}

// Starts [in] path, waits for its first map and ends it; the time to the map in ms, or a
// negative value when no window came within 30 s.
double TimeToFirstMap(xcb_connection_t* connection, const char* path, const std::string& configHome)
{
    // Events of the previous run's windows are not this run's.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
    {
        std::free(event);
    }
    const auto start = SteadyClock::now();
    const pid_t pid = StartProgram(path, configHome);
    const bool mapped = pid > 0 && WaitForMap(connection, std::chrono::seconds(30));
    const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    if (pid > 0)
    {
        // The normal shut-down path (SIGTERM closes the window), then the exit.
        kill(pid, SIGTERM);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {}
    }
    return mapped ? ms : -1.0;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_StartupToFirstWindow(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr)
    {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0)
    {
        state.SkipWithError("cannot connect to the X display");
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    char folder[] = "/tmp/vantriq-startup-XXXXXX";
    const std::string configHome = mkdtemp(folder) != nullptr ? folder : "/tmp";
    std::vector<double> tool;
    std::vector<double> plain;
    bool good = true;
    for (auto _ : state)
    {
        const double ms = TimeToFirstMap(connection, VANTRIQ_EXECUTABLE, configHome);
        state.PauseTiming();
        const double anchor = TimeToFirstMap(connection, VANTRIQ_PLAIN_WINDOW, configHome);
        state.ResumeTiming();
        good = good && ms >= 0.0 && anchor >= 0.0;
        tool.push_back(ms);
        plain.push_back(anchor);
    }
    xcb_disconnect(connection);
    std::filesystem::remove_all(configHome);
    const double toolMs = Median(tool);
    const double plainMs = Median(plain);
    state.counters["median_ms"] = toolMs;
    state.counters["plain_window_median_ms"] = plainMs;
    state.counters["over_plain"] = plainMs > 0.0 ? toolMs / plainMs : 0.0;
    if (!good)
    {
        state.SkipWithError("a program showed no window within 30 s");
    }
}
BENCHMARK(BM_StartupToFirstWindow)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
