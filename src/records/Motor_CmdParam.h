#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/AutoResetEvent.h"
#include "core/Guarded.h"

class Motor_Parameter;

// The reply records of a parameter write (type 8) and read (type 9). Plain: nothing notifies.
// The receive thread fills a record and then sets its event; a requester resets the event before
// it queues its request, waits on it, and then reads the members. Numbers are atomic and texts
// guarded, because a late reply may be filed while a requester reads.
struct Motor_CmdParamSet
{
    // Empty on success, else the operation and result text.
    Guarded<QString> Text;
    AutoResetEvent Event;
    // Set by a save-all reply.
    AutoResetEvent SaveEvent;
    std::atomic<int> Oper{0};
    // 0 = success.
    std::atomic<int> Result{0};
};

struct Motor_CmdParamGet
{
    Guarded<QString> Text;
    AutoResetEvent Event;
    // Rows of a bulk read; stored only.
    Guarded<std::vector<std::shared_ptr<Motor_Parameter>>> Batch;
    // Set when Count reaches Expected during a bulk read.
    AutoResetEvent AllEvent;
    std::atomic<int> Code{0};
    std::atomic<int> Result{0};
    std::atomic<int> Expected{0};
    std::atomic<int> Count{0};
    std::atomic<std::uint8_t> Type{0};
    std::atomic<std::uint8_t> Piece{0};
};

struct Motor_CmdParam
{
    Motor_CmdParamSet Set;
    Motor_CmdParamGet Get;
};
