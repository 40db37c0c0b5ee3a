/*
 * Binds the EtherCAT master library at run time and forwards each bus call through a function
 * pointer. One process-wide state behind a mutex holds the path, the loaded table and the error
 * texts. A wrapper asks Acquire for the table; Acquire checks the caller's guard, loads the
 * library if needed and hands back a copy, so the library itself runs with the state mutex
 * released. Exchanges are kept apart by the bus lock alone, which is why SetLibraryPath must not
 * overlap a call.
 */
#include "bus/Ethercat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "bus/SoemDllApi.h"
#include "core/Global.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
const QString kLibraryName = QStringLiteral("SoemDll.dll");
#else
const QString kLibraryName = QStringLiteral("libSoemDll.so");
#endif

// The loaded library and its resolved entry points; all null while not loaded.
struct Library
{
    // A non-null handle is the one test for "loaded"; LoadLocked stores it only when every entry
    // point below was resolved as well, so callers need not test the pointers.
    void* handle = nullptr;
    SoemConnectEthercatFn connectEthercat = nullptr;
    SoemInitsFn inits = nullptr;
    SoemPcapPlayback2Fn pcap_playback2 = nullptr;
    SoemSmIntoOp2Fn sm_intoOp2 = nullptr;
    SoemSdoIReadFn sdo_iRead = nullptr;
    SoemSdoIRead16Fn sdo_iRead16 = nullptr;
    SoemSdoUReadFn sdo_uRead = nullptr;
    SoemSdoIWriteFn sdo_iWrite = nullptr;
    SoemSdoUWriteFn sdo_uWrite = nullptr;
    SoemFirmwareUpdateFn firmware_update = nullptr;
};

struct State
{
    std::mutex mutex;
    QString path;        // guarded by mutex; empty: the default path
    Library library;     // guarded by mutex
    QString lastError;   // guarded by mutex
    QString loggedError; // guarded by mutex: the last reason written to the log
};

// Built on first use, and C++ makes that first construction thread-safe, so no start-up order
// matters.
State& Shared()
{
    static State state;
    return state;
}

// Opens exactly the file at `path`. On Windows the library's own dependencies are searched in
// the application folder and System32 only, never the working directory.
void* OpenLibrary(const QString& path, QString& error)
{
#if defined(_WIN32)
    // The flag that adds the library's own folder to the dependency search needs a fully qualified
    // path with backslashes, hence the conversion.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HMODULE module =
        LoadLibraryExW(native.c_str(), nullptr,
                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                           LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
    {
        error = QStringLiteral("error %1").arg(GetLastError());
    }
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW makes an unresolvable symbol fail here instead of in the middle of a bus exchange;
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        // dlerror() hands out its text once and then forgets it, so it is called a single time and
        // the pointer kept.
        const char* why = dlerror();
        error = why != nullptr ? QString::fromLocal8Bit(why) : QString();
    }
    return handle;
#endif
}

void CloseLibrary(void* handle)
{
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

void* Symbol(void* handle, const char* name)
{
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

// Collects a missing name instead of stopping, so that one error message can list every absent
// entry point.
template <typename Fn>
void Resolve(void* handle, const char* name, Fn& fn, QStringList& missing)
{
    fn = reinterpret_cast<Fn>(Symbol(handle, name));
    if (fn == nullptr)
    {
        missing.append(QString::fromLatin1(name));
    }
}

// The caller holds state.mutex. The default is worked out on each call and never stored, so an
// empty path keeps meaning "default".
QString PathLocked(const State& state)
{
    return state.path.isEmpty() ? Ethercat::DefaultLibraryPath() : state.path;
}

// Loads under state.mutex. Returns the resolved table (all null on failure).
Library LoadLocked(State& state)
{
    // After a failed load the handle is still null, so the next call passes this test and tries
    // the file again.
    if (state.library.handle != nullptr)
    {
        return state.library;
    }
    const QString path = PathLocked(state);
    QString error;
    Library lib;
    // Tested before existence, because an existence check on a relative path would be answered
    // from the working directory.
    if (!QFileInfo(path).isAbsolute())
    {
        error = QStringLiteral("EtherCAT主站库路径不是绝对路径: %1").arg(path);
    }
    else if (!QFileInfo::exists(path))
    {
        error = QStringLiteral("找不到EtherCAT主站库: %1").arg(QDir::toNativeSeparators(path));
    }
    else if ((lib.handle = OpenLibrary(path, error)) == nullptr)
    {
        // The old text of `error`, the system's reason, is built into the new message before the
        // assignment replaces it.
        error = QStringLiteral("无法加载EtherCAT主站库: %1 (%2)")
                    .arg(QDir::toNativeSeparators(path), error);
    }
    else
    {
        QStringList missing;
        Resolve(lib.handle, "connectEthercat", lib.connectEthercat, missing);
        Resolve(lib.handle, "inits", lib.inits, missing);
        Resolve(lib.handle, "pcap_playback2", lib.pcap_playback2, missing);
        Resolve(lib.handle, "sm_intoOp2", lib.sm_intoOp2, missing);
        Resolve(lib.handle, "sdo_iRead", lib.sdo_iRead, missing);
        Resolve(lib.handle, "sdo_iRead16", lib.sdo_iRead16, missing);
        Resolve(lib.handle, "sdo_uRead", lib.sdo_uRead, missing);
        Resolve(lib.handle, "sdo_iWrite", lib.sdo_iWrite, missing);
        Resolve(lib.handle, "sdo_uWrite", lib.sdo_uWrite, missing);
        Resolve(lib.handle, "firmware_update", lib.firmware_update, missing);
        if (!missing.isEmpty())
        {
            // A partly resolved library counts as not loaded. It is closed first, since `lib`
            // holds the only copy of the handle, and the reset then drops pointers into unloaded
            // code.
            CloseLibrary(lib.handle);
            lib = Library();
            error = QStringLiteral("EtherCAT主站库缺少入口: %1 (%2)")
                        .arg(missing.join(QStringLiteral(", ")), QDir::toNativeSeparators(path));
        }
    }
    // Stored on failure too, as an empty table; on success the empty `error` clears the previous
    // reason.
    state.library = lib;
    state.lastError = error;
    // Only a change of reason is logged: the reasons A, A, B, A in a row give three log entries,
    // not four.
    if (!error.isEmpty() && error != state.loggedError)
    {
        // Logged once per reason: the link watch calls every few seconds.
        state.loggedError = error;
        Global::LogInfo(error, QStringLiteral("Ethercat"));
    }
    return lib;
}

// The entry-point table for one call, or nothing when the call may not be made.
std::optional<Library> Acquire(const Ethercat::Guard& lock)
{
    State& state = Shared();
    std::lock_guard guard(state.mutex);
    // Checked before loading, so a call without the bus lock does not even load the library.
    if (!lock.Owns())
    {
        state.lastError = QStringLiteral("EtherCAT总线锁未持有");
        return std::nullopt;
    }
    Library lib = LoadLocked(state);
    if (lib.handle == nullptr)
    {
        return std::nullopt;
    }
    // A copy, so the caller can use the pointers after the state mutex is released on return.
    return lib;
}

// Copies a name the library returned; the pointer stays the library's.
QString CopyName(const char* name)
{
    return name != nullptr ? QString::fromLocal8Bit(name) : QString();
}

} // namespace

QString Ethercat::DefaultLibraryPath()
{
    // The library name alone is relative and LoadLocked would refuse it; the application folder
    // makes it absolute.
    return QDir(QCoreApplication::applicationDirPath()).filePath(kLibraryName);
}

QString Ethercat::LibraryPath()
{
    State& state = Shared();
    std::lock_guard guard(state.mutex);
    return PathLocked(state);
}

void Ethercat::SetLibraryPath(const QString& absolutePath)
{
    State& state = Shared();
    std::lock_guard guard(state.mutex);
    // Unloads at once but does not load the new path; the next Load() or bus call does. Clearing
    // the logged reason lets the same failure be logged again for the new path.
    if (state.library.handle != nullptr)
    {
        CloseLibrary(state.library.handle);
    }
    state.library = Library();
    state.path = absolutePath;
    state.lastError.clear();
    state.loggedError.clear();
}

bool Ethercat::Load()
{
    State& state = Shared();
    std::lock_guard guard(state.mutex);
    // Needs no guard of the bus lock, since loading exchanges nothing on the bus.
    return LoadLocked(state).handle != nullptr;
}

bool Ethercat::IsLoaded()
{
    State& state = Shared();
    std::lock_guard guard(state.mutex);
    // Only looks; unlike Load() it never starts a load.
    return state.library.handle != nullptr;
}

QString Ethercat::LastError()
{
    State& state = Shared();
    std::lock_guard guard(state.mutex);
    return state.lastError;
}

int Ethercat::connectEthercat(const Guard& lock, QStringList& adapters)
{
    // Cleared before anything can fail, so a refused call leaves no names from an earlier one.
    adapters.clear();
    const auto lib = Acquire(lock);
    if (!lib)
    {
        return kUnavailable;
    }
    // Starts as all nulls, so a slot the library leaves alone is recognised below and skipped.
    std::array<char*, kAdapterSlots> names{};
    const int result = lib->connectEthercat(names.data());
    for (const char* name : names)
    {
        if (name != nullptr)
        {
            adapters.append(CopyName(name));
        }
    }
    return result;
}

int Ethercat::inits(const Guard& lock, const QString& adapter, int& slaveCount, QStringList& names)
{
    slaveCount = 0;
    names.clear();
    const auto lib = Acquire(lock);
    if (!lib)
    {
        return kUnavailable;
    }
    // Kept in a local so that the pointer handed to the library stays valid for the whole call.
    const QByteArray adapterText = adapter.toLocal8Bit();
    std::array<char*, kSlaveSlots> nameSlots{};
    int count = 0;
    const int result = lib->inits(adapterText.constData(), &count, nameSlots.data());
    // A count beyond the name array would read past it.
    slaveCount = std::clamp(count, 0, kSlaveSlots);
    // A reported count of 120 has become 100 here and -1 has become 0, so the index stays inside
    // the array. A null name is added as an empty text, not skipped as in connectEthercat, because
    // the position in the list identifies the slave.
    for (int i = 0; i < slaveCount; ++i)
    {
        names.append(CopyName(nameSlots[static_cast<size_t>(i)]));
    }
    return result;
}

int Ethercat::pcap_playback2(const Guard& lock, const QString& adapter, const QString& file)
{
    const auto lib = Acquire(lock);
    if (!lib)
    {
        return kUnavailable;
    }
    const QByteArray adapterText = adapter.toLocal8Bit();
    const QByteArray fileText = QDir::toNativeSeparators(file).toLocal8Bit();
    return lib->pcap_playback2(adapterText.constData(), fileText.constData());
}

bool Ethercat::sm_intoOp2(const Guard& lock, const QString& adapter, int state)
{
    const auto lib = Acquire(lock);
    if (!lib)
    {
        return false;
    }
    const QByteArray adapterText = adapter.toLocal8Bit();
    lib->sm_intoOp2(adapterText.constData(), state);
    // True says only that the request was handed over, not that the slaves reached the state.
    return true;
}

int Ethercat::sdo_iRead(const Guard& lock, int slave, int index, int subIndex, std::int32_t& value)
{
    const auto lib = Acquire(lock);
    // The library writes straight into the caller's variable; without a library it is not touched
    // and keeps its preset.
    return lib ? lib->sdo_iRead(slave, index, subIndex, &value) : kUnavailable;
}

int Ethercat::sdo_iRead16(const Guard& lock, int slave, int index, int subIndex,
                          std::int16_t& value)
{
    const auto lib = Acquire(lock);
    // A separate entry point because the library writes through the pointer, whose target is only
    // two bytes wide here.
    return lib ? lib->sdo_iRead16(slave, index, subIndex, &value) : kUnavailable;
}

int Ethercat::sdo_uRead(const Guard& lock, int slave, int index, int subIndex, std::uint32_t& value)
{
    const auto lib = Acquire(lock);
    return lib ? lib->sdo_uRead(slave, index, subIndex, &value) : kUnavailable;
}

int Ethercat::sdo_iWrite(const Guard& lock, int slave, int index, int subIndex, std::int32_t value)
{
    const auto lib = Acquire(lock);
    return lib ? lib->sdo_iWrite(slave, index, subIndex, value) : kUnavailable;
}

int Ethercat::sdo_uWrite(const Guard& lock, int slave, int index, int subIndex, std::uint32_t value)
{
    const auto lib = Acquire(lock);
    return lib ? lib->sdo_uWrite(slave, index, subIndex, value) : kUnavailable;
}

int Ethercat::firmware_update(const Guard& lock, const QString& adapter, int slave,
                              const QString& path, int password, const QString& fileName)
{
    const auto lib = Acquire(lock);
    if (!lib)
    {
        return kUnavailable;
    }
    const QByteArray adapterText = adapter.toLocal8Bit();
    const QByteArray pathText = QDir::toNativeSeparators(path).toLocal8Bit();
    // Unlike the path, this name is for the slave, so its separators are left as they are.
    const QByteArray nameText = fileName.toLocal8Bit();
    return lib->firmware_update(adapterText.constData(), slave, pathText.constData(), password,
                                nameText.constData());
}
