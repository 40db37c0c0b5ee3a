// The simulated EtherCAT master library: the tool's entry points over simulated CiA 402 slaves,
// plus a sim_* control API for tests (slave count, silent slaves, failing objects, a delay per
// call, a gate that holds one call in flight, a call log). Plain C++; no Qt.
//
// Every entry point takes one mutex for its whole call, so calls are serialised even when a
// caller forgets the bus lock. The name texts handed out stay valid until the next scan or
// sim_reset.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "SimSlave.h"
#include "bus/SoemDllApi.h"

#if defined(_WIN32)
#define SOEM_EXPORT extern "C" __declspec(dllexport)
#else
#define SOEM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr const char* kAdapterName = "sim-eth0";
constexpr int kDefaultSlaves = 1;
constexpr int kMaxSlaves = 1000;
constexpr std::size_t kMaxLogLines = 100000;

// An (slave, index, sub-index) address; index -1 stands for every object of the slave.
using Address = std::tuple<int, int, int>;

struct Bus
{
    std::mutex mutex;
    bool started = false;
    bool operational = false;
    int slaveCountOverride = -1;
    std::vector<std::unique_ptr<sim::SimSlave>> slaves;
    std::vector<std::string> names; // the texts handed to the caller
    std::set<int> silent;
    std::set<Address> failRead;
    std::set<Address> failWrite;
    std::map<Address, std::int64_t> forcedRead; // kept across scans
    std::set<int> unnamed;                      // slaves whose name entry stays null
    int delayMs = 0;
    std::string foeDir;
    bool foePerSlave = false; // downloads land in a folder per slave ("slave<n>")
    std::vector<std::string> log;
    std::vector<long long> logTimesMs; // steady-clock ms at which each log line was made
    // The slaves' clock: the steady clock, or the time a test set (sim_set_clock_ms).
    bool manualClock = false;
    long long manualMs = 0;
};

Bus& TheBus()
{
    static Bus bus;
    return bus;
}

// A gate on the SDO calls to (slave, index), outside the bus mutex, so the call log and the other
// controls stay usable while a call waits there. Tests use it to hold an operation in the middle
// of an exchange while they act (raise a stop, say). Two ways to arm it:
// - one call (sim_gate_call): the next read or write of the object waits until sim_gate_open;
// - writes (sim_gate_write, sim_gate_write_value): every write of the object (of one value)
//   waits while the gate stays armed.
struct Gate
{
    std::mutex mutex;
    std::condition_variable cv;
    bool armed = false; // guarded by mutex, as every member below
    bool oneCall = false;
    bool writesOnly = false;
    bool anyValue = true;
    int slave = 0;
    int index = 0;
    long long value = 0;
    bool reached = false; // a call waits or waited here
    int waiting = 0;      // calls held at the gate
    bool open = true;
};

Gate& TheGate()
{
    static Gate gate;
    return gate;
}

// [in] written: the value of a write, none for a read.
void PassGate(int slave, int index, std::optional<long long> written)
{
    Gate& gate = TheGate();
    std::unique_lock lock(gate.mutex);
    if (!gate.armed || gate.slave != slave || gate.index != index ||
        (gate.writesOnly && !written) || (!gate.anyValue && written != gate.value))
    {
        return;
    }
    if (gate.oneCall)
    {
        gate.armed = false; // one call only
    }
    gate.reached = true;
    ++gate.waiting;
    gate.cv.notify_all();
    gate.cv.wait(lock, [&gate] { return gate.open; });
    --gate.waiting;
}

std::int64_t NowUs(const Bus& bus)
{
    if (bus.manualClock)
    {
        return static_cast<std::int64_t>(bus.manualMs) * 1000;
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every axis moves on to now.
void AdvanceAll(Bus& bus)
{
    const std::int64_t now = NowUs(bus);
    for (const auto& slave : bus.slaves)
    {
        slave->Advance(now);
    }
}

// The axis of the slave at [in] position moves on to now before it is accessed, a silent one
// too (a slave that does not answer still turns). The others catch up at their own accesses:
// their motion depends on time alone.
void AdvanceSlave(Bus& bus, int position)
{
    if (position >= 1 && position <= static_cast<int>(bus.slaves.size()))
    {
        bus.slaves[static_cast<size_t>(position - 1)]->Advance(NowUs(bus));
    }
}

void Log(Bus& bus, const std::string& line)
{
    if (bus.log.size() < kMaxLogLines)
    {
        bus.log.push_back(line);
        bus.logTimesMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
    }
}

std::string Hex(int index, int subIndex)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%04X:%02X", static_cast<unsigned>(index & 0xFFFF),
                  static_cast<unsigned>(subIndex & 0xFF));
    return text;
}

int ConfiguredSlaves(const Bus& bus)
{
    if (bus.slaveCountOverride >= 0)
    {
        return bus.slaveCountOverride;
    }
    const char* env = std::getenv("VANTRIQ_SIM_SLAVES");
    if (env == nullptr || *env == '\0')
    {
        return kDefaultSlaves;
    }
    char* end = nullptr;
    const long n = std::strtol(env, &end, 10);
    return end != env && n >= 0 ? static_cast<int>(std::min<long>(n, kMaxSlaves)) : kDefaultSlaves;
}

void Pause(const Bus& bus)
{
    if (bus.delayMs > 0)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(bus.delayMs));
    }
}

bool Fails(const std::set<Address>& set, int slave, int index, int subIndex)
{
    return set.count({slave, index, subIndex}) != 0 || set.count({slave, -1, -1}) != 0;
}

// The slave that answers at this position, or null (not scanned, out of range, silent).
sim::SimSlave* Answering(Bus& bus, int slave)
{
    if (!bus.started || slave < 1 || slave > static_cast<int>(bus.slaves.size()) ||
        bus.silent.count(slave) != 0)
    {
        return nullptr;
    }
    return bus.slaves[static_cast<size_t>(slave - 1)].get();
}

int Read(const char* name, int slave, int index, int subIndex, void* value, int size)
{
    PassGate(slave, index, std::nullopt);
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    Pause(bus);
    AdvanceSlave(bus, slave);
    sim::SimSlave* s = Answering(bus, slave);
    int result = 0;
    const auto forced = bus.forcedRead.find({slave, index, subIndex});
    if (s != nullptr && !Fails(bus.failRead, slave, index, subIndex))
    {
        if (forced != bus.forcedRead.end())
        {
            // Little-endian low bytes, as the slave's own objects are read.
            auto* bytes = static_cast<unsigned char*>(value);
            for (int i = 0; i < size; ++i)
            {
                bytes[i] = static_cast<unsigned char>((forced->second >> (8 * i)) & 0xFF);
            }
            result = 1;
        }
        else if (s->Read(index, subIndex, value, size))
        {
            result = 1;
        }
    }
    Log(bus, std::string(name) + " " + std::to_string(slave) + " " + Hex(index, subIndex) + " -> " +
                 std::to_string(result));
    return result;
}

int Write(const char* name, int slave, int index, int subIndex, std::int64_t value)
{
    PassGate(slave, index, value);
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    Pause(bus);
    AdvanceSlave(bus, slave);
    sim::SimSlave* s = Answering(bus, slave);
    int result = 0;
    if (s != nullptr && !Fails(bus.failWrite, slave, index, subIndex) &&
        s->Write(index, subIndex, value))
    {
        result = 1;
    }
    Log(bus, std::string(name) + " " + std::to_string(slave) + " " + Hex(index, subIndex) + " " +
                 std::to_string(value) + " -> " + std::to_string(result));
    return result;
}

[[maybe_unused]] std::filesystem::path FoeDir(const Bus& bus)
{
    if (!bus.foeDir.empty())
    {
        return bus.foeDir;
    }
    if (const char* env = std::getenv("VANTRIQ_SIM_FOE_DIR"); env != nullptr && *env != '\0')
    {
        return env;
    }
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec) / "vantriq-sim-foe";
}

} // namespace

// ---- The master library's entry points --------------------------------------------------------

SOEM_EXPORT int SOEM_CALL connectEthercat(char** names)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    Pause(bus);
    if (names != nullptr)
    {
        // One adapter: the second entry stays empty, which the callers skip.
        names[0] = const_cast<char*>(kAdapterName);
        names[1] = nullptr;
    }
    Log(bus, "connectEthercat -> 1");
    return 1;
}

SOEM_EXPORT int SOEM_CALL inits(const char* adapter, int* slaveCount, char** names)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    Pause(bus);
    const std::string name = adapter != nullptr ? adapter : "";
    int result = 0;
    bus.slaves.clear();
    bus.names.clear();
    bus.started = false;
    bus.operational = false;
    if (name == kAdapterName)
    {
        const int count = ConfiguredSlaves(bus);
        for (int i = 1; i <= count; ++i)
        {
            bus.slaves.push_back(std::make_unique<sim::SimSlave>(i, NowUs(bus)));
            bus.names.push_back(bus.slaves.back()->Name());
        }
        bus.started = true;
        result = count > 0 ? 1 : 0;
    }
    if (slaveCount != nullptr)
    {
        *slaveCount = static_cast<int>(bus.slaves.size());
    }
    // The caller's array has 100 entries; a larger bus reports its count but names only those.
    if (names != nullptr)
    {
        for (size_t i = 0; i < bus.names.size() && i < 100; ++i)
        {
            names[i] =
                bus.unnamed.count(static_cast<int>(i) + 1) != 0 ? nullptr : bus.names[i].data();
        }
    }
    Log(bus, "inits " + name + " " + std::to_string(bus.slaves.size()) + " -> " +
                 std::to_string(result));
    return result;
}

SOEM_EXPORT int SOEM_CALL pcap_playback2(const char* adapter, const char* file)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    Pause(bus);
    const std::string path = file != nullptr ? file : "";
    std::error_code ec;
    const int result = bus.started && adapter != nullptr && adapter == std::string(kAdapterName) &&
                               std::filesystem::is_regular_file(path, ec)
                           ? 1
                           : 0;
    Log(bus, "pcap_playback2 " + std::string(adapter != nullptr ? adapter : "") + " " + path +
                 " -> " + std::to_string(result));
    return result;
}

SOEM_EXPORT void SOEM_CALL sm_intoOp2(const char* adapter, int state)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    Pause(bus);
    if (bus.started && adapter != nullptr && adapter == std::string(kAdapterName))
    {
        bus.operational = state != 0;
    }
    Log(bus, "sm_intoOp2 " + std::string(adapter != nullptr ? adapter : "") + " " +
                 std::to_string(state));
}

SOEM_EXPORT int SOEM_CALL sdo_iRead(int slave, int index, int subIndex, std::int32_t* value)
{
    return Read("sdo_iRead", slave, index, subIndex, value, 4);
}

SOEM_EXPORT int SOEM_CALL sdo_iRead16(int slave, int index, int subIndex, std::int16_t* value)
{
    return Read("sdo_iRead16", slave, index, subIndex, value, 2);
}

SOEM_EXPORT int SOEM_CALL sdo_uRead(int slave, int index, int subIndex, std::uint32_t* value)
{
    return Read("sdo_uRead", slave, index, subIndex, value, 4);
}

SOEM_EXPORT int SOEM_CALL sdo_iWrite(int slave, int index, int subIndex, std::int32_t value)
{
    return Write("sdo_iWrite", slave, index, subIndex, value);
}

SOEM_EXPORT int SOEM_CALL sdo_uWrite(int slave, int index, int subIndex, std::uint32_t value)
{
    return Write("sdo_uWrite", slave, index, subIndex, value);
}

#if !defined(SOEM_SIM_WITHOUT_FIRMWARE_UPDATE)
// Copies the file into the download folder under the base name of `fileName` (in its subfolder
// "slave<n>" when sim_set_foe_per_slave is on). Results: 1 done, -1 no such slave or silent, -2
// the file cannot be read, -3 the folder cannot be written.
SOEM_EXPORT int SOEM_CALL firmware_update(const char* adapter, int slave, const char* path,
                                          int password, const char* fileName)
{
    (void)password; // any password is accepted; it is never logged
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    Pause(bus);
    namespace fs = std::filesystem;
    const std::string source = path != nullptr ? path : "";
    std::string target = fs::path(fileName != nullptr ? fileName : "").filename().string();
    if (target.empty() || target == "." || target == "..")
    {
        target = fs::path(source).filename().string();
    }
    int result = 1;
    std::error_code ec;
    if (Answering(bus, slave) == nullptr || adapter == nullptr ||
        adapter != std::string(kAdapterName) || Fails(bus.failWrite, slave, -1, -1))
    {
        result = -1;
    }
    else if (!fs::is_regular_file(source, ec))
    {
        result = -2;
    }
    else
    {
        const fs::path dir =
            bus.foePerSlave ? FoeDir(bus) / ("slave" + std::to_string(slave)) : FoeDir(bus);
        fs::create_directories(dir, ec);
        const fs::path temp = dir / (target + ".part");
        if (!fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec) ||
            (fs::rename(temp, dir / target, ec), ec))
        {
            fs::remove(temp, ec);
            result = -3;
        }
    }
    Log(bus, "firmware_update " + std::to_string(slave) + " " + source + " " + target + " -> " +
                 std::to_string(result));
    return result;
}
#endif

// ---- Control API for tests --------------------------------------------------------------------

namespace {
void ArmGate(int slave, int index, bool oneCall, bool writesOnly, std::optional<long long> value)
{
    Gate& gate = TheGate();
    std::lock_guard lock(gate.mutex);
    gate.armed = true;
    gate.oneCall = oneCall;
    gate.writesOnly = writesOnly;
    gate.anyValue = !value;
    gate.value = value.value_or(0);
    gate.slave = slave;
    gate.index = index;
    gate.reached = false;
    gate.open = false;
}
} // namespace

// Holds the next SDO read or write of (slave, index) in flight until sim_gate_open.
SOEM_EXPORT void sim_gate_call(int slave, int index)
{
    ArmGate(slave, index, true, false, std::nullopt);
}

// 1 once the gated call has come to the gate (and waits there until it is opened).
SOEM_EXPORT int sim_gate_reached()
{
    Gate& gate = TheGate();
    std::lock_guard lock(gate.mutex);
    return gate.reached ? 1 : 0;
}

// Lets the gated calls through and disarms the gate.
SOEM_EXPORT void sim_gate_open()
{
    Gate& gate = TheGate();
    {
        std::lock_guard lock(gate.mutex);
        gate.armed = false;
        gate.open = true;
    }
    gate.cv.notify_all();
}

// Arms (on != 0) the gate for every write of any value to (slave, index), or opens it (on == 0).
SOEM_EXPORT void sim_gate_write(int slave, int index, int on)
{
    if (on == 0)
    {
        sim_gate_open();
        return;
    }
    ArmGate(slave, index, false, true, std::nullopt);
}

// As sim_gate_write, for the writes of [in] value only.
SOEM_EXPORT void sim_gate_write_value(int slave, int index, long long value, int on)
{
    if (on == 0)
    {
        sim_gate_open();
        return;
    }
    ArmGate(slave, index, false, true, value);
}

// Waits up to timeoutMs until a call is held at the gate; 1 when one is.
SOEM_EXPORT int sim_gate_wait_held(int timeoutMs)
{
    Gate& gate = TheGate();
    std::unique_lock lock(gate.mutex);
    return gate.cv.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                            [&gate] { return gate.waiting > 0; })
               ? 1
               : 0;
}

// Forgets the scan, the faults, the delay, the gate, the log and the download folder choices.
SOEM_EXPORT void sim_reset()
{
    sim_gate_open();
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    bus.started = false;
    bus.operational = false;
    bus.slaveCountOverride = -1;
    bus.slaves.clear();
    bus.names.clear();
    bus.silent.clear();
    bus.failRead.clear();
    bus.failWrite.clear();
    bus.forcedRead.clear();
    bus.unnamed.clear();
    bus.delayMs = 0;
    bus.foeDir.clear();
    bus.foePerSlave = false;
    bus.log.clear();
    bus.logTimesMs.clear();
    bus.manualClock = false;
    bus.manualMs = 0;
}

// The slaves' clock: [in] ms >= 0 sets it by hand to that time (the axes then move only as far
// as later calls set it on), a negative value gives it back to the steady clock. A switch
// between the two makes no jump: the axes go on from where the old clock left them.
SOEM_EXPORT void sim_set_clock_ms(long long ms)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    if (bus.manualClock && ms >= 0)
    {
        // The hand-set time moves on: each axis catches up at its next access.
        bus.manualMs = ms;
        return;
    }
    AdvanceAll(bus);
    bus.manualClock = ms >= 0;
    bus.manualMs = ms >= 0 ? ms : 0;
    const std::int64_t now = NowUs(bus);
    for (const auto& slave : bus.slaves)
    {
        slave->Rebase(now);
    }
}

// Slaves found by the next scan; a negative count goes back to VANTRIQ_SIM_SLAVES (default 1).
SOEM_EXPORT void sim_set_slave_count(int count)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    bus.slaveCountOverride = std::min(count, kMaxSlaves);
}

// A silent slave answers nothing (every exchange fails) until it is switched back.
SOEM_EXPORT void sim_set_silent(int slave, int silent)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    if (silent != 0)
    {
        bus.silent.insert(slave);
    }
    else
    {
        bus.silent.erase(slave);
    }
}

// Makes reads or writes of one object fail (index -1: every object of the slave).
SOEM_EXPORT void sim_fail_object(int slave, int index, int subIndex, int failRead, int failWrite)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    const Address address{slave, index, index < 0 ? -1 : subIndex};
    failRead != 0 ? (void)bus.failRead.insert(address) : (void)bus.failRead.erase(address);
    failWrite != 0 ? (void)bus.failWrite.insert(address) : (void)bus.failWrite.erase(address);
}

// While on, every read of the object answers `value` (also after a new scan), as a slave whose
// object does not follow what was written.
SOEM_EXPORT void sim_force_read(int slave, int index, int subIndex, int on, long long value)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    if (on != 0)
    {
        bus.forcedRead[{slave, index, subIndex}] = value;
    }
    else
    {
        bus.forcedRead.erase({slave, index, subIndex});
    }
}

// While on, scans leave the slave's name entry null.
SOEM_EXPORT void sim_set_unnamed(int slave, int on)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    if (on != 0)
    {
        bus.unnamed.insert(slave);
    }
    else
    {
        bus.unnamed.erase(slave);
    }
}

SOEM_EXPORT void sim_set_delay_ms(int ms)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    bus.delayMs = std::max(ms, 0);
}

// Object access beside the exchange rules (read-only objects too). 1 done, 0 no such object.
SOEM_EXPORT int sim_set_object(int slave, int index, int subIndex, long long value)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    AdvanceSlave(bus, slave);
    if (slave < 1 || slave > static_cast<int>(bus.slaves.size()))
    {
        return 0;
    }
    return bus.slaves[static_cast<size_t>(slave - 1)]->Set(index, subIndex, value) ? 1 : 0;
}

SOEM_EXPORT int sim_get_object(int slave, int index, int subIndex, long long* value)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    AdvanceSlave(bus, slave);
    std::int64_t v = 0;
    if (value == nullptr || slave < 1 || slave > static_cast<int>(bus.slaves.size()) ||
        !bus.slaves[static_cast<size_t>(slave - 1)]->Get(index, subIndex, v))
    {
        return 0;
    }
    *value = v;
    return 1;
}

// Puts the slave into its fault state with this error code (0x603F).
SOEM_EXPORT int sim_inject_fault(int slave, int errorCode)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    AdvanceSlave(bus, slave);
    if (slave < 1 || slave > static_cast<int>(bus.slaves.size()))
    {
        return 0;
    }
    bus.slaves[static_cast<size_t>(slave - 1)]->InjectFault(static_cast<std::uint16_t>(errorCode));
    return 1;
}

SOEM_EXPORT int sim_is_operational()
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    return bus.operational ? 1 : 0;
}

// The folder firmware_update stores into (empty: VANTRIQ_SIM_FOE_DIR, else a temp folder).
SOEM_EXPORT void sim_set_foe_dir(const char* dir)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    bus.foeDir = dir != nullptr ? dir : "";
}

// While on, each slave's downloads are kept apart: in the subfolder "slave<n>" of the folder.
SOEM_EXPORT void sim_set_foe_per_slave(int on)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    bus.foePerSlave = on != 0;
}

// The call log: one line per entry-point call ("sdo_iWrite 1 0x6040:00 6 -> 1").
SOEM_EXPORT int sim_call_count()
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    return static_cast<int>(bus.log.size());
}

// Copies line i (zero-terminated, cut to size) and returns its full length, or -1.
SOEM_EXPORT int sim_call_line(int i, char* buffer, int size)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    if (i < 0 || i >= static_cast<int>(bus.log.size()))
    {
        return -1;
    }
    const std::string& line = bus.log[static_cast<size_t>(i)];
    if (buffer != nullptr && size > 0)
    {
        const size_t n = std::min(line.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, line.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(line.size());
}

// When line i was logged, in steady-clock milliseconds (only differences mean something), or -1.
SOEM_EXPORT long long sim_call_time_ms(int i)
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    if (i < 0 || i >= static_cast<int>(bus.logTimesMs.size()))
    {
        return -1;
    }
    return bus.logTimesMs[static_cast<size_t>(i)];
}

SOEM_EXPORT void sim_clear_calls()
{
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    bus.log.clear();
    bus.logTimesMs.clear();
}
