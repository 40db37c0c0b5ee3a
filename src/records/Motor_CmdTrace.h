#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/AutoResetEvent.h"
#include "core/DataType.h"
#include "core/Guarded.h"
#include "core/ViewModelBase.h"

class Motor_Parameter;

// Trace configuration and the assembly of one sample. No observable properties.
//
// Threads: the channel rows are set by whoever configures the trace (the oscilloscope view, the
// curve-following test) before it starts the trace, and read by the receive thread per sample:
// an immutable list swapped as a whole under the Guarded lock, so the receive thread takes one
// reference per sample and never sees a list half-changed. ChTypes and Text are Guarded too.
// SampleBuf belongs to the receive thread alone. Numbers are atomic.
class Motor_CmdTrace : public ViewModelBase
{
public:
    using ParamList = std::vector<std::shared_ptr<Motor_Parameter>>;

    static constexpr int kChannelSlots = 16;
    static constexpr int kSampleCapacity = 64;
    // The frame sequence number has four bits, so a sample spans at most 16 frames of 8 bytes.
    static constexpr int kMaxSampleFrames = 16;
    static constexpr int kMaxSampleBytes = 8 * kMaxSampleFrames;
    // One wrap of the 16-bit time stamp, in ticks.
    static constexpr int kStampWrapTicks = 65536;

    Motor_CmdTrace();

    // Microseconds per time-stamp tick.
    std::atomic<double> Unit{0.0};
    // Sample time in microseconds.
    std::atomic<double> Time{0.0};
    AutoResetEvent Event;
    // Per channel the bound row, or null for an unbound channel: the configuration's Prms
    // (OSC_Config::Prms has this very type). Never null itself.
    Guarded<std::shared_ptr<const ParamList>> Prms{std::make_shared<const ParamList>()};
    Guarded<QString> Text;
    Guarded<std::array<DATA_TYPE, kChannelSlots>> ChTypes;
    QByteArray SampleBuf;
    std::atomic<std::uint16_t> FreqMax{0};
    std::atomic<std::uint16_t> FreqMin{0};
    // Bytes of one sample.
    std::atomic<int> NeedBytes{0};
    std::atomic<int> LastStamp{0};
    // Sample rate written by the oscilloscope view; nothing here reads it.
    std::atomic<int> Freq{0};
    // What the drive answered to the last configuration: the replies still due, and the result
    // of the rate and of the channel part (0 accepted, -1 not answered yet). Written by the
    // configuring thread before its frames go out and by the receive thread per reply.
    std::atomic<int> RepliesDue{0};
    std::atomic<int> FreqResult{-1};
    std::atomic<int> ChannelResult{-1};

    // Converts the sample assembled in SampleBuf (receive thread). [out] codes and values get one
    // entry per channel of Prms: the row's code and value, or 0 and 0 for an unbound channel and
    // for channels the sample's bytes do not reach. Advances Time by the time stamp's distance
    // from LastStamp (a stamp not above LastStamp is a wrap of 65536 ticks) and empties SampleBuf.
    // False, with both outputs empty and SampleBuf kept, when no channel list is set; false too
    // when SampleBuf holds no time stamp (fewer than 2 bytes).
    bool ConvData(std::vector<int>& codes, std::vector<double>& values);
};
