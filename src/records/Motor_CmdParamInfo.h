#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/AutoResetEvent.h"
#include "core/ViewModelBase.h"
#include "records/Motor_ParamInfo.h"

// State of one parameter-information upload (type 19 replies).
//
// Threads: the receive thread fills the entry lists, the byte buffers and the Last* positions
// while an upload runs; the requester resets them and reads them after DoneEvent. Mutex guards
// the entry lists and the byte buffers (the parser holds it for one reply, Reset and the table
// rebuild while they touch the entries), so a late reply of an earlier upload can never race a
// Reset. The counters are atomic. Status notifies.
class Motor_CmdParamInfo : public ViewModelBase
{
public:
    static constexpr int kGroupCount = 4;
    static constexpr int kStrEntries = 64;
    static constexpr int kParmEntries = 256;
    static constexpr int kBufferCapacity = 32;

    Motor_CmdParamInfo();

    // Before each upload: resets DoneEvent, zeroes EchoNum, TimerNum, ErrFlags and the four
    // Received counts, empties Status and replaces every entry by an empty one (a drive with fewer
    // parameters must not keep the previous drive's). Last* stay as they are.
    void Reset();

    VANTRIQ_OBSERVABLE(QString, Status)

public:
    // Groups 0 and 1 (64 entries each) and 2 and 3 (256 entries each).
    std::vector<Motor_ParamInfo> WStr;
    std::vector<Motor_ParamInfo> RStr;
    std::vector<Motor_ParamInfo> WParm;
    std::vector<Motor_ParamInfo> RParm;
    const std::array<int, kGroupCount> Caps{kStrEntries, kStrEntries, kParmEntries, kParmEntries};
    std::array<std::atomic<int>, kGroupCount> Received{};
    QByteArray NameBuf;
    QByteArray ValueBuf;
    QByteArray TextBuf;
    AutoResetEvent DoneEvent;
    std::atomic<int> LastKind{0};
    std::atomic<int> LastIndex{0};
    std::atomic<int> LastGroup{0};
    std::atomic<int> EchoNum{0};
    std::atomic<int> TimerNum{0};
    // FLAG_PARA_ERROR bits of every reply of the upload, the summary's count checks included.
    std::atomic<int> ErrFlags{0};
    // Guards the entry lists and the byte buffers (see the class comment).
    std::mutex Mutex;
};
