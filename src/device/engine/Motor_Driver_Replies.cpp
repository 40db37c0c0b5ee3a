// Motor_Driver: the reply side of the CAN protocol, on the receive thread. ParseFrames splits a
// serial read, ParseData decodes each frame and dispatches it by communication type through a
// table of small parsers. Each parser checks the length of what it reads; a reply too short for
// its fields is an error (logged by ParseData, no event set), never read as zeros. The parsers
// are in Motor_Driver_StatusReplies.cpp (identification, feedback, calibration) and
// Motor_Driver_ParamReplies.cpp (servo and SDO parameters); the waits they end are judged and
// ended here.

#include <QElapsedTimer>

#include <algorithm>
#include <exception>

#include "core/Global.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/Motor_ReplyFields.h"

using MotorReply::Hex;

// ---- Dispatch ----

int Motor_Driver::ParseFrames(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
    {
        return 0;
    }
    QElapsedTimer timer;
    timer.start();
    const std::vector<std::vector<std::uint8_t>> frames = Motor_CanFrame::UnPackAT(bytes);
    int ok = 0;
    for (const std::vector<std::uint8_t>& frame : frames)
    {
        if (ParseData(frame))
        {
            ++ok;
        }
    }
    if (Global::IsDebug())
    {
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        Global::LogInfo(QStringLiteral("Bytes: %1, Frames: %2 OK:%3 %4ms")
                            .arg(bytes.size())
                            .arg(frames.size())
                            .arg(ok)
                            .arg(QString::fromStdString(NumberText::Format(ms, "0.000"))),
                        QStringLiteral("*"));
    }
    return ok;
}

bool Motor_Driver::FromAddressed(const Motor_CanFrame& frame, int dev)
{
    const int learnt = m_learntHost.load();
    const bool toUs = frame.HostID == HostID.load() || frame.HostID == HostIDAlt.load() ||
                      (learnt >= 0 && frame.HostID == learnt);
    const int addressed = dev < 0 ? DevID.load() : dev;
    if (toUs && frame.DevID == addressed)
    {
        return true;
    }
    m_repliesDropped.fetch_add(1);
    if (LogDetail())
    {
        // So that a drive answering to another host id, or under another id, shows why its
        // replies are not taken.
        const QString reason =
            !toUs ? QStringLiteral("主机ID不符: 0x") +
                        Hex(static_cast<std::uint64_t>(frame.HostID & 0xFF), 2)
                  : QStringLiteral("设备ID不符: ") + QString::number(frame.DevID) +
                        QStringLiteral(", 请求的设备: ") + QString::number(addressed);
        Global::LogInfo(QStringLiteral("回复已丢弃, ") + reason + QStringLiteral(", 类型:") +
                            QString::number(frame.Type) + QStringLiteral(" ; ") +
                            QString::fromStdString(frame.ToString()),
                        QStringLiteral("ParseData"));
    }
    return false;
}

Motor_Driver::Verdict Motor_Driver::Judge(Expectation& expect, int code, int sub)
{
    std::lock_guard gate(expect.Gate);
    Verdict verdict;
    verdict.Armed = expect.Armed.load();
    verdict.Armings = expect.Armings;
    verdict.Answers = !verdict.Armed || (expect.Code.load() == code &&
                                         (expect.Sub.load() < 0 || expect.Sub.load() == sub));
    return verdict;
}

void Motor_Driver::EndWait(Expectation& expect, const Verdict& verdict, AutoResetEvent& event,
                           ReplyOutcome outcome, int result, const QByteArray& value,
                           const QString& text)
{
    EndIfCurrent(expect, verdict, [&] {
        // Filled before the event is set: the waiter copies them once its wait ends.
        expect.Value.Set(value);
        expect.Text.Set(text);
        expect.Result.store(result);
        expect.Outcome.store(outcome);
        event.Set();
    });
}

bool Motor_Driver::ParseData(std::span<const std::uint8_t> frameBytes)
{
    using Parser = bool (Motor_Driver::*)(const Motor_CanFrame&);
    struct Entry
    {
        CANCOM_MODE Type;
        Parser Parse;
        // The expectation whose drive the reply must come from; null: any drive may answer.
        Expectation Motor_Driver::*Expect;
    };
    // Types 10, 11 to 14 and 19 belong to the trace, the firmware update and the parameter
    // information upload; like the unnamed types they count as link activity only, until those
    // parsers join this table.
    static constexpr Entry kTable[] = {
        {CANCOM_MODE::DEVICE_ID, &Motor_Driver::ParseDevId, nullptr},
        {CANCOM_MODE::FEEDBACK, &Motor_Driver::ParseFeedBack, &Motor_Driver::m_motionExpect},
        {CANCOM_MODE::ENCODER_CAL, &Motor_Driver::ParseMotorCal, &Motor_Driver::m_motionExpect},
        {CANCOM_MODE::PARAM_WRITE, &Motor_Driver::ParseParameterWrite,
         &Motor_Driver::m_paramSetExpect},
        {CANCOM_MODE::PARAM_READ, &Motor_Driver::ParseParameterRead,
         &Motor_Driver::m_paramGetExpect},
        {CANCOM_MODE::CAL_PROGRESS, &Motor_Driver::ParseMotorCalIn, &Motor_Driver::m_motionExpect},
        {CANCOM_MODE::CAL_RESULT, &Motor_Driver::ParseMotorCalResult,
         &Motor_Driver::m_motionExpect},
        {CANCOM_MODE::SDO_READ, &Motor_Driver::ParseSdoParameterRead,
         &Motor_Driver::m_sdoGetExpect},
        {CANCOM_MODE::SDO_WRITE, &Motor_Driver::ParseSdoParameterWrite,
         &Motor_Driver::m_sdoSetExpect},
        // Firmware update (Motor_Driver_Ota.cpp): filed from any drive, a boot loader may
        // answer under another id; the parsers log such a sender.
        {CANCOM_MODE::OTA_START, &Motor_Driver::PraseOTAStart, nullptr},
        {CANCOM_MODE::OTA_INFO, &Motor_Driver::PreaseOTAInfo, nullptr},
        {CANCOM_MODE::OTA_DATA, &Motor_Driver::PraseOTAIng, nullptr},
        {CANCOM_MODE::OTA_END, &Motor_Driver::PraseOTAEnd, nullptr},
        // Trace and parameter information upload: each parser takes only the replies of the
        // drive its request addressed (checked inside, against the drive recorded there).
        {CANCOM_MODE::AUTO_UPLOAD, &Motor_Driver::ParseUploadValue, nullptr},
        {CANCOM_MODE::PARAM_INFO, &Motor_Driver::ParseParameterInfo, nullptr},
    };

    Motor_CanFrame& frame = m_rxFrame;
    const bool ok = frame.Parse(frameBytes);
    const bool isTrace = frame.Type == static_cast<int>(CANCOM_MODE::AUTO_UPLOAD);
    if ((LogCmdPack() && !isTrace) || Global::IsDebug())
    {
        QString text = QString::fromStdString(frame.ToString());
        if (!ok)
        {
            text += QStringLiteral(" ; ") + QString::fromStdString(frame.Desc);
        }
        LogHis(QStringLiteral("<<"), text, true);
    }
    if (!ok)
    {
        return false;
    }
    LastReplyTick.store(Now());
    set_CommOK(true);

    const auto entry = std::find_if(std::begin(kTable), std::end(kTable), [&](const Entry& e) {
        return static_cast<int>(e.Type) == frame.Type;
    });
    if (entry == std::end(kTable))
    {
        return true;
    }
    if (entry->Expect != nullptr && !FromAddressed(frame, (this->*(entry->Expect)).Dev.load()))
    {
        // Another drive's reply, or one meant for another host: link activity, nothing filed.
        return true;
    }
    try
    {
        (this->*(entry->Parse))(frame);
    }
    catch (const std::exception& e)
    {
        Global::LogInfo(QString::fromUtf8(e.what()) + QStringLiteral(" Mode:") +
                            QString::number(frame.Type),
                        QStringLiteral("ParseData"));
        return false;
    }
    return true;
}
