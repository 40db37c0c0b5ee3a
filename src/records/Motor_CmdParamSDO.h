#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>

#include "core/AutoResetEvent.h"
#include "core/Guarded.h"

// The reply records of an SDO read (type 17) and write (type 18), under the same rules as
// Motor_CmdParam: filled on the receive thread before the event is set.
struct Motor_CmdSdoGet
{
    static constexpr int kInitialDataBytes = 16;

    // 16 zero bytes at creation, then the 4 value bytes of each reply (a new array each time).
    Guarded<QByteArray> Data{QByteArray(kInitialDataBytes, '\0')};
    Guarded<QString> Text;
    AutoResetEvent Event;
    AutoResetEvent AllEvent;
    std::atomic<int> Expected{0};
    std::atomic<int> Count{0};
    // Of the replies counted in Count, those the drive refused.
    std::atomic<int> Refused{0};
    std::atomic<int> Index{0};
    std::atomic<int> SubIndex{0};
};

struct Motor_CmdSdoSet
{
    Guarded<QString> Text;
    AutoResetEvent Event;
    std::atomic<int> Result{0};
};

struct Motor_CmdParamSDO
{
    Motor_CmdSdoGet Get;
    Motor_CmdSdoSet Set;
};
