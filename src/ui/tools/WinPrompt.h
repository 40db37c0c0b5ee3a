#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <memory>

namespace Ui {
class WinPrompt;
}

class QLabel;
class QPushButton;

// The message box: a title, a message, a remark line, one of five icons and one of four button
// sets. It is built for one question, shown modal over the caller's window with exec(), which
// returns the Result of the button pressed as an int. UI thread only.
//
// Escape presses the set's cancel button only while it is shown (OK: nothing; OKCancel and
// YesNoCancel: Cancel; YesNo: No). Closing the window without a button (the platform's close
// button) answers Cancel, so it can never read as OK: QDialog's own Rejected is 0, the value of
// Result::OK.
//
// Enter (or the keypad's Enter) presses the button that has the focus and nothing else: no
// button is a default button. The focus starts on OK in a box with OK only, and on the button
// that Escape presses in a question (Cancel, or No where there is no Cancel), so that Enter
// never answers yes by accident.
class WinPrompt : public QDialog
{
    Q_OBJECT

public:
    enum class Buttons : std::int32_t
    {
        OK = 0,
        OKCancel = 1,
        YesNo = 2,
        YesNoCancel = 3
    };
    enum class ShowIcon : std::int32_t
    {
        Warning = 0,
        Query = 1,
        Info = 2,
        Success = 3,
        Error = 4
    };
    enum class Result : std::int32_t
    {
        OK = 0,
        Cancel = 1,
        Yes = 2,
        No = 3
    };

    // Icons are drawn at this size.
    static constexpr int kIconSize = 24;

    // A button set outside 0 to 3 shows no button; an icon outside 0 to 4 shows none.
    WinPrompt(const QString& title, const QString& message, const QString& remark, Buttons buttons,
              ShowIcon icon, QWidget* parent = nullptr);
    ~WinPrompt() override;

    // The answer so far: Cancel until a button is pressed.
    Result Answer() const { return m_result; }

    // The 24 x 24 image of [in] icon; a null pixmap for a value outside the five.
    static QPixmap IconImage(ShowIcon icon);

    // Closes with [in] code as the dialog's result; a code that is a Result is kept as Answer().
    void done(int code) override;
    // Closing without a button: Cancel.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The click handler of all four buttons.
    void Button_Click();

    std::unique_ptr<Ui::WinPrompt> ui;
    // The button that Escape presses while it is shown.
    QPushButton* m_cancelButton = nullptr;
    Result m_result = Result::Cancel;
};
