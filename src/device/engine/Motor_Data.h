#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <memory>

#include "core/ViewModelBase.h"
#include "records/Motor_CmdCalInfo.h"
#include "records/Motor_CmdFeedBack.h"
#include "records/Motor_CmdParam.h"
#include "records/Motor_CmdParamInfo.h"
#include "records/Motor_CmdParamSDO.h"
#include "records/Motor_CmdTrace.h"
#include "records/Motor_DevInfo.h"
#include "records/Motor_Init.h"
#include "records/Motor_Ota.h"
#include "records/Motor_Property.h"
#include "records/Motor_Status.h"

class OSC_Config;
class OscPlotViewModel;
class QThread;

// Everything the engine knows about the connected drive. Created once with the engine and never
// replaced; the members are constructed in declaration order, which is the order below. The reply
// parsers write into the records, requests wait on their events, the views bind to them.
class Motor_Data : public ViewModelBase
{
public:
    static constexpr int kModelNameCount = 16;

    Motor_Data();
    ~Motor_Data() override;

    // The oscilloscope pairs are shared-owned, not children, so moving the record does not move
    // them: an engine made on a pool task moves them here too, or their last release would post
    // the deletion to a thread that has ended. Call on the thread they live on.
    void MoveModelsToThread(QThread* thread);

    // Texts of the motor-model codes (SDO object 0x7024): 0 empty, 1 to 8 "1:" to "8:",
    // 9 to 15 "9:" to "15:".
    static const std::array<QString, kModelNameCount>& ModelNames();
    // The model text of a code from the drive, or the code's decimal number when the table has
    // no entry for it.
    static QString ModelName(int code);

    Motor_CmdFeedBack FeedBack;
    Motor_CmdParam Param;
    Motor_CmdParamSDO ParamSDO;
    Motor_CmdParamInfo ParamInfo;
    Motor_CmdTrace Trace;
    Motor_CmdCalInfo CalInfo;
    Motor_DevInfo DevInfo;
    Motor_Status MotorStatus;
    Motor_Property Prop;
    Motor_Init InitState;
    Motor_Ota OtaState;
    Motor_OtaEth OtaEthState;
    // The oscilloscope window's and the curve-following test's configuration and chart model,
    // shared-owned so that a closed view or a producer still holding one never reaches a deleted
    // model. Load replaces a configuration object; OscPlot and RecPlot are never replaced.
    std::shared_ptr<OSC_Config> OscConfig;
    std::shared_ptr<OscPlotViewModel> OscPlot;
    std::shared_ptr<OSC_Config> RecConfig;
    std::shared_ptr<OscPlotViewModel> RecPlot;
    // While set, trace samples go to RecPlot's recording instead of OscPlot's chart (set by the
    // curve-following test, read by the receive thread).
    std::atomic<bool> Recording{false};
};
