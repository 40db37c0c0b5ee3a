#include "ui/tools/PromptAsker.h"

#include <QPointer>
#include <QWidget>

PromptAsker SystemPromptAsker()
{
    return [](QWidget* owner, const PromptRequest& request,
              std::function<void(WinPrompt::Result)> done) {
        auto* prompt = new WinPrompt(request.Title, request.Info, request.Remark, request.Buttons,
                                     request.Icon, owner != nullptr ? owner->window() : nullptr);
        prompt->setAttribute(Qt::WA_DeleteOnClose);
        // The answer goes to the asker's code only while the owner still exists.
        const QPointer<QWidget> alive(owner);
        const bool owned = owner != nullptr;
        QObject::connect(prompt, &QDialog::finished, prompt,
                         [prompt, alive, owned, done = std::move(done)](int) {
                             if ((alive || !owned) && done)
                             {
                                 done(prompt->Answer());
                             }
                         });
        // open(): window-modal, and no nested event loop on the UI thread.
        prompt->open();
    };
}
