/*
 * Creates the entry lists at full size and later overwrites their entries in place, so Reset
 * changes the contents but not a list's length.
 */
#include "records/Motor_CmdParamInfo.h"

#include <algorithm>

Motor_CmdParamInfo::Motor_CmdParamInfo()
    : WStr(kStrEntries), RStr(kStrEntries), WParm(kParmEntries), RParm(kParmEntries)
{
    NameBuf.reserve(kBufferCapacity);
    ValueBuf.reserve(kBufferCapacity);
    TextBuf.reserve(kBufferCapacity);
}

void Motor_CmdParamInfo::Reset()
{
    DoneEvent.Reset();
    EchoNum = 0;
    TimerNum = 0;
    ErrFlags = 0;
    set_Status(QString());
    for (std::atomic<int>& count : Received)
    {
        count = 0;
    }
    // Taken after set_Status, so the status notification is not raised with this lock held.
    std::lock_guard lock(Mutex);
    for (std::vector<Motor_ParamInfo>* list : {&WStr, &RStr, &WParm, &RParm})
    {
        std::fill(list->begin(), list->end(), Motor_ParamInfo{});
    }
}
