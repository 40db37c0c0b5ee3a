/*
 * Turns one assembled trace sample into per-channel codes and values: a little-endian 16-bit time
 * stamp first, then each bound channel's bytes in list order. The stamp's distance from the
 * previous one advances the running time, which is passed to each row that is updated. A converted
 * sample empties the buffer for the next one.
 */
#include "records/Motor_CmdTrace.h"

#include "core/ExFunc.h"
#include "records/Motor_Parameter.h"

namespace {

constexpr int kStampBytes = 2;

} // namespace

Motor_CmdTrace::Motor_CmdTrace()
{
    SampleBuf.reserve(kSampleCapacity);
}

bool Motor_CmdTrace::ConvData(std::vector<int>& codes, std::vector<double>& values)
{
    codes.clear();
    values.clear();
    const std::shared_ptr<const ParamList> prms = Prms.Get();
    if (!prms || prms->empty() || SampleBuf.size() < kStampBytes)
    {
        return false;
    }
    codes.assign(prms->size(), 0);
    values.assign(prms->size(), 0.0);

    const auto byteAt = [this](qsizetype i) { return static_cast<std::uint8_t>(SampleBuf[i]); };
    const int stamp = byteAt(0) | (byteAt(1) << 8);
    const int last = LastStamp.load();
    // Last 65530 and stamp 4 give 10 ticks; two equal stamps count as a full wrap of 65536, not as
    // 0.
    const int ticks = stamp <= last ? stamp + kStampWrapTicks - last : stamp - last;
    const double time = Time.load() + ticks * Unit.load();
    Time.store(time);
    LastStamp.store(stamp);

    const int needBytes = NeedBytes.load();
    qsizetype pos = kStampBytes;
    for (std::size_t i = 0; i < prms->size(); ++i)
    {
        const std::shared_ptr<Motor_Parameter>& row = (*prms)[i];
        if (!row)
        {
            continue; // an unbound channel carries no bytes
        }
        const qsizetype size = row->DataSize();
        // Stops instead of skipping, because the offset of later channels depends on this one's
        // size; their outputs stay 0.
        if (size <= 0 || SampleBuf.size() - pos < size || pos >= needBytes)
        {
            break;
        }
        // The unit comes from the drive: the time may be NaN, negative or beyond any count.
        row->Update(SampleBuf.mid(pos, size), ExFunc::SaturatingCount(time / 1000.0));
        pos += size;
        codes[i] = row->Code();
        values[i] = row->ValueF();
    }
    SampleBuf.resize(0); // keeps the buffer's room for the next sample
    return true;
}
