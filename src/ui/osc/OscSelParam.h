#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "stores/Motor_ParamManager.h"

namespace Ui {
class OscSelParam;
}

class WinTemplate;

// One parameter of the picker: the type name (lower case, gray, 24 wide) and the description in
// the colour of its type, flat and left-aligned; its tooltip is "0x" + Code (X4) + " " + Name.
class OscParamButton : public QAbstractButton
{
    Q_OBJECT

public:
    OscParamButton(Motor_ParameterPtr parameter, QWidget* parent = nullptr);

    // The button's data context.
    const Motor_ParameterPtr& Parameter() const { return m_parameter; }
    QString TypeText() const { return m_typeText; }
    QString DescText() const { return m_descText; }
    QColor DescColor() const { return m_descColor; }
    // The tooltip as plain text (the widget's own tooltip escapes it where Qt would read markup).
    QString PlainToolTip() const { return m_toolTip; }

    // The description colour of a type: light yellow for S16 and S32, light cyan for F32, white
    // for the others.
    static std::uint32_t DescColorOf(DATA_TYPE type);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Motor_ParameterPtr m_parameter;
    QString m_typeText;
    QString m_descText;
    QColor m_descColor;
    QString m_toolTip;
};

// The parameter picker: the parameters that can be traced (read-only and not text) as buttons in
// a grid of 12 columns and 10 rows, filled column by column (a 121st button and later ones go on
// in further columns), in the tool window "选择参数", which opens to the right of the owner's
// window. A chosen parameter goes to the callback with the tag the picker was opened for, and the
// window closes. At most one picker exists in the process: opening it while it is open
// re-targets it (the tag, the highlight and the callback change; the buttons stay).
//
// UI thread only. The process-wide state is held in QPointers, so a deleted window or tag reads
// as none; the callback runs only while the owner it was given with lives. A text box (QLineEdit)
// tag is highlighted DodgerBlue while it is the target; the highlight goes when the picker
// closes, is re-targeted or is deleted.
class OscSelParam : public QWidget
{
    Q_OBJECT

public:
    using ParamClick = std::function<void(QObject* tag, const Motor_ParameterPtr& parameter)>;

    static constexpr int kColumnCount = 12;
    static constexpr int kRowCount = 10;
    static constexpr double kWidth = 800;
    static constexpr double kHeight = 600;
    // The dynamic property that marks the highlighted text box (styled by ucStyles).
    static constexpr const char* kHighlightProperty = "pickerTarget";

    // Opens the picker or re-targets the open one.
    // [in] owner: the widget asking; its top-level window places and owns the picker, and the
    //      callback is dropped once owner is deleted. Nothing happens while owner's window is
    //      not shown.
    // [in] tag: handed to the callback. A text box's text selects the button whose Name it
    //      equals for the keyboard focus.
    // [in] rows: the rows to offer from (only IsOffered ones appear).
    // [in] callback: called with (tag, parameter) when a parameter is chosen.
    static void ShowParam(QWidget* owner, QObject* tag, const Motor_ParameterSnapshot& rows,
                          ParamClick callback);

    // The window last built, while it exists.
    static WinTemplate* PickerWindow();
    // The object the picker was last opened for, while it is open.
    static QObject* PickerTag();
    static bool PickerOpen();
    // Read-only and not of the text type.
    static bool IsOffered(const Motor_Parameter& row);
    static bool IsHighlighted(const QWidget* box);

    ~OscSelParam() override;

    QList<OscParamButton*> Buttons() const;

private:
    OscSelParam(const Motor_ParameterSnapshot& rows, const QString& selected);

    void Btn_Click(OscParamButton* button);
    // window: the closed window's identity, compared only (it may be half destroyed).
    static void Wp_Closed(const QObject* window);
    static void SetHighlight(QObject* tag, bool on);

    std::unique_ptr<Ui::OscSelParam> ui;
    ParamClick m_callback;
    QPointer<QObject> m_callbackOwner;
    QPointer<OscParamButton> m_focusButton;
};
