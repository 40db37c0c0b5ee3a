#pragma once

#include <QComboBox>
#include <QSignalSpy>

#include "ui/device/UcDevControl.h"

// Chooses run mode [in] index in [in] panel and waits until its switch has ended; true once the
// panel shows that mode. Entering position mode reads the position first, and on a loaded machine
// that read can outlast its reply time-out: the panel then stays in its mode, as it must, and the
// mode is chosen again (a few times at most).
inline bool ChooseRunMode(UcDevControl& panel, int index, int waitMs)
{
    constexpr int kAttempts = 5;
    auto* combo = panel.findChild<QComboBox*>(QStringLiteral("cboRunMode"));
    if (combo == nullptr)
    {
        return false;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        QSignalSpy done(&panel, &UcDevControl::ModeSwitchDone);
        combo->setCurrentIndex(index);
        if (panel.ModeSwitchesPending() > 0 && !done.wait(waitMs))
        {
            return false;
        }
        if (combo->currentIndex() == index)
        {
            return true;
        }
    }
    return false;
}
