#pragma once

#include <QString>

// The application's identity: its version text, the executable's name (which keys the settings
// and names the log files) and its folder.
//
// Initialize() runs once on the UI thread after the application object exists; the accessors may
// be read from any thread afterwards (the values are guarded by a mutex).
class App
{
public:
    // Takes the executable's name and folder and raises the system timer resolution to 1 ms.
    static void Initialize();

    // "V" + major.minor.patch of the build, "V0.0.0" when the build gives no version.
    static QString Version();
    // The executable's file name without extension; the application name before Initialize().
    static QString AppName();
    // The executable's folder; the application's folder (or, without an application object, a
    // "Vantriq" folder in the temporary folder) before Initialize().
    static QString AppPath();

    // Initialize() sets these from the executable; tests set a temporary folder and name.
    static void SetLocation(const QString& appPath, const QString& appName);
};
