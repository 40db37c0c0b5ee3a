#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "bus/EthLockGuard.h"

// The entry points of the EtherCAT master library (SoemDll.dll on Windows, libSoemDll.so
// elsewhere), loaded at run time by absolute path from the executable's folder: never by bare
// name, so a library planted in the working directory is never picked up.
//
// The library is loaded on the first call and again on a later call while it is not loaded. A
// missing library or entry point is no crash: the call returns kUnavailable (a failure for every
// caller, whose results count only above 0 as success), nothing is exchanged, and LastError()
// gives the reason (logged once per reason).
//
// Every exchange needs the bus lock: each wrapper takes the caller's guard of the engine's EthLock
// as proof that the caller holds it, and refuses (kUnavailable) a guard that holds nothing. The
// guard is the caller's, so it gives the lock back on every path, error results included.
//
// Texts go to the library in the local 8-bit encoding (the ANSI code page on Windows, UTF-8
// elsewhere); names the library returns belong to it and are copied at once. `slave` is the
// slave's position on the bus, counted from 1. Any thread; the library is called by one thread at
// a time because the bus lock is held.
class Ethercat
{
public:
    using Guard = EthLockGuard;

    // Result of a call that could not be made (no library, no entry point, no lock held).
    static constexpr int kUnavailable = -1;
    // Entries of the name arrays the library fills.
    static constexpr int kAdapterSlots = 2;
    static constexpr int kSlaveSlots = 100;

    // <executable folder>/libSoemDll.so (SoemDll.dll on Windows).
    static QString DefaultLibraryPath();
    // The path in use: DefaultLibraryPath() unless SetLibraryPath chose another.
    static QString LibraryPath();
    // Tests point the wrapper at another absolute path (an empty path restores the default); the
    // library loaded so far is unloaded. No call may run meanwhile.
    static void SetLibraryPath(const QString& absolutePath);

    // Loads the library and resolves the ten entry points unless that is done; false with
    // LastError() when the library or an entry point is missing.
    static bool Load();
    static bool IsLoaded();
    // Why the last call or load could not be made (no library, an entry point missing, no lock
    // held); empty after a successful load.
    static QString LastError();

    // [out] adapters: up to two network-adapter names (null entries skipped). Returns the
    // library's result, which callers do not use.
    static int connectEthercat(const Guard& lock, QStringList& adapters);
    // Starts the master on `adapter` and scans the bus. [out] slaveCount: slaves found, clamped
    // to 0..kSlaveSlots; [out] names: entry i names slave i + 1 (an unnamed slave gives an empty
    // text). Result above 0: success.
    static int inits(const Guard& lock, const QString& adapter, int& slaveCount,
                     QStringList& names);
    // Replays a capture file onto the bus; the result is not used by callers.
    static int pcap_playback2(const Guard& lock, const QString& adapter, const QString& file);
    // Requests the operational state (callers pass 1). False when the call could not be made.
    static bool sm_intoOp2(const Guard& lock, const QString& adapter, int state);

    // SDO reads at (slave, index, subIndex): result above 0 = read; [in,out] value is preset by
    // the caller and keeps that preset when nothing was read.
    static int sdo_iRead(const Guard& lock, int slave, int index, int subIndex,
                         std::int32_t& value);
    static int sdo_iRead16(const Guard& lock, int slave, int index, int subIndex,
                           std::int16_t& value);
    static int sdo_uRead(const Guard& lock, int slave, int index, int subIndex,
                         std::uint32_t& value);
    // SDO writes: result above 0 = written.
    static int sdo_iWrite(const Guard& lock, int slave, int index, int subIndex,
                          std::int32_t value);
    static int sdo_uWrite(const Guard& lock, int slave, int index, int subIndex,
                          std::uint32_t value);

    // File-over-EtherCAT download of `path` to the slave under `fileName`. 1 = success; any other
    // value is the failure code. The password is never logged.
    static int firmware_update(const Guard& lock, const QString& adapter, int slave,
                               const QString& path, int password, const QString& fileName);
};
