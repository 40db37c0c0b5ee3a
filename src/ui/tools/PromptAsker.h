#pragma once

#include <QString>

#include <functional>

#include "ui/tools/WinPrompt.h"

class QWidget;

// One question or result for the message box.
struct PromptRequest
{
    QString Title;
    QString Info;
    QString Remark;
    WinPrompt::Buttons Buttons = WinPrompt::Buttons::OK;
    WinPrompt::ShowIcon Icon = WinPrompt::ShowIcon::Info;
};

// Shows [in] request as a message box over the window that holds [in] owner and calls [in] done
// with the answer once it closes; it returns at once, so the caller's thread never runs a nested
// event loop. Pages take one so that tests answer for the user. UI thread only.
using PromptAsker = std::function<void(QWidget* owner, const PromptRequest& request,
                                       std::function<void(WinPrompt::Result)> done)>;

// The application's WinPrompt, modal to the owner's window.
PromptAsker SystemPromptAsker();
