#pragma once

#include <map>

#include "ui/main/PageFactory.h"

// The tool-bar button of every tool page, in page order.
inline const std::map<ToolPage, const char*> kToolButtons = {
    {ToolPage::Ota, "otaButton"},
    {ToolPage::Communication, "btnComm"},
    {ToolPage::UcServoParam, "btnMotorParamEth"},
    {ToolPage::UcOscView, "btnOsc"},
    {ToolPage::MotionControl, "btnMoveCon"},
    {ToolPage::MotionParameter, "btnMotorParam"},
    {ToolPage::Demarcate, "btnAngle"},
    {ToolPage::Coder, "btnCoder"},
    {ToolPage::UcLogInfo, "btnLog"},
    {ToolPage::UcServoParamEth, "btnParamEth"},
    {ToolPage::OtaEth, "btnFoeEth"},
    {ToolPage::OtaUart, "btnOtaUart"},
    {ToolPage::MotionControlEth, "btnMoveEth"},
    {ToolPage::DemarcateEth, "btnZeroEth"},
    {ToolPage::DemarcateEth2, "btnZeroEth2"},
};
