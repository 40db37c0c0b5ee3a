#pragma once

#include <cstdint>

#include "core/ViewModelBase.h"
#include "records/Motor_Enums.h"

// Link-initialisation progress, bound by the connection page. Written by the data thread.
class Motor_Init : public ViewModelBase
{
public:
    static constexpr std::uint32_t kDodgerBlue = 0xFF1E90FF;

    // Set while the link initialisation runs.
    VANTRIQ_OBSERVABLE(bool, IsInit, false)
    // 0 (no member) until the first step.
    VANTRIQ_OBSERVABLE(INIT_STEP, Step, static_cast<INIT_STEP>(0))
    VANTRIQ_OBSERVABLE(int, StepMax, 8)
    // ARGB; the initialisation sets it by outcome.
    VANTRIQ_OBSERVABLE(std::uint32_t, Color, kDodgerBlue)
};
