// SDO reads and writes per second through the master library's wrapper against the simulated
// EtherCAT master (sim/ethercat): each exchange takes the bus lock and gives it back, as the
// pages' calls do, so the figure is the host's own cost of one exchange (the simulated bus has
// no wire time).
#include <benchmark/benchmark.h>

#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"

namespace {

constexpr int kSlaves = 2;

// The wrapper pointed at the simulated library with a scanned bus; false when that failed.
bool ScannedBus(QSemaphore& lock, benchmark::State& state)
{
    setenv("VANTRIQ_SIM_SLAVES", "2", 1);
    Ethercat::SetLibraryPath(QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY));
    EthLockGuard guard(lock);
    QStringList adapters;
    Ethercat::connectEthercat(guard, adapters);
    int count = 0;
    QStringList names;
    if (adapters.isEmpty() || Ethercat::inits(guard, adapters[0], count, names) <= 0 ||
        count != kSlaves)
    {
        state.SkipWithError(("no simulated bus: " + Ethercat::LastError()).toStdString().c_str());
        return false;
    }
    return true;
}

void BM_SdoRead(benchmark::State& state)
{
    QSemaphore lock(1);
    if (!ScannedBus(lock, state))
    {
        return;
    }
    bool good = true;
    for (auto _ : state)
    {
        EthLockGuard guard(lock);
        std::int32_t value = 0;
        good = Ethercat::sdo_iRead(guard, 1, 0x607A, 0, value) > 0 && good;
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("SDO reads/s");
    if (!good)
    {
        state.SkipWithError("a read failed");
    }
}
BENCHMARK(BM_SdoRead);

void BM_SdoWrite(benchmark::State& state)
{
    QSemaphore lock(1);
    if (!ScannedBus(lock, state))
    {
        return;
    }
    bool good = true;
    std::int32_t value = 0;
    for (auto _ : state)
    {
        EthLockGuard guard(lock);
        ++value;
        good = Ethercat::sdo_iWrite(guard, 1 + (value & 1), 0x607A, 0, value) > 0 && good;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("SDO writes/s");
    if (!good)
    {
        state.SkipWithError("a write failed");
    }
}
BENCHMARK(BM_SdoWrite);

} // namespace
