#include <QString>

#include "core/Global.h"
#include "device/engine/Motor_CanFrame.h"

bool Motor_CanFrame::DebugLogOn()
{
    return Global::IsDebug();
}

void Motor_CanFrame::DebugLog(const std::string& text, const char* source)
{
    // LogInfo writes the file on this thread and posts the line to the log list without waiting.
    Global::LogInfo(QString::fromStdString(text), QString::fromUtf8(source));
}
