#pragma once

class Motor_Driver;

// The owner of the run's one device engine, on top of every layer: the services that every
// layer uses (log, settings, notifications) stay in the core; the engine, which they all sit
// below, is made and ended here.
class DriverOwner
{
public:
    // The one device engine of the run. Created on first use, which needs the application
    // object (main() makes that first use right after building it); it lives on the UI thread.
    // Shutdown closes it (threads joined, port closed) and destroys it; main() calls it after
    // exec() returns, and the application object's destruction calls it again as a safety net.
    // Driver() may be called from any thread.
    static Motor_Driver& Driver();
    static void Shutdown();
};
