#include <QApplication>
#include <QTimer>

#include <atomic>
#include <csignal>

#include "app/DriverOwner.h"
#include "core/App.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "ui/main/MainWindow.h"
#include "ui/main/QtTranslations.h"
#include "ui/styles/Theme.h"
#include "ui/tools/Toast.h"

namespace {
// A terminal's Ctrl+C or a service manager's SIGTERM ends the run through the normal shut-down
// path, so the window placement is saved and the link is closed as when the window is closed.
std::atomic_bool g_quitRequested{false};

void RequestQuit(int)
{
    g_quitRequested.store(true);
}

constexpr int kQuitPollMs = 100;
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    App::Initialize();
    // The engine is made here, on the UI thread, after the application object.
    DriverOwner::Driver();
    // The look is assembled once, before the first window.
    Theme::Apply();
    InstallQtTranslations();
    InstallNotifyHook();

    // Placed by hand from its stored placement; minimum size 600 by 400.
    MainWindow window(DriverOwner::Driver());
    // Closing the main window ends the run, also while tool windows are open.
    QObject::connect(&window, &MainWindow::Closed, &app, &QApplication::quit);
    // A quit that did not come through the window (the session ending) closes it all the same:
    // its closing stops the drives and every run before the link closes.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] { window.close(); });

    std::signal(SIGINT, RequestQuit);
    std::signal(SIGTERM, RequestQuit);
    QTimer quitPoll;
    QObject::connect(&quitPoll, &QTimer::timeout, &app, [&window] {
        if (g_quitRequested.exchange(false))
        {
            // The window's own closing saves the placement and closes the link; quit() covers
            // a window that is already closed.
            window.close();
            QApplication::quit();
        }
    });
    quitPoll.start(kQuitPollMs);

    window.show();
    const int result = QApplication::exec();
    // Every engine thread ends and the port closes before any window or page is destroyed.
    DriverOwner::Shutdown();
    return result;
}
