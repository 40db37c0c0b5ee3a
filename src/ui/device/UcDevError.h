#pragma once

#include <QColor>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class UcDevError;
}

class LampCheckBox;
class Motor_Driver;
class QLineEdit;
struct Motor_StatusText;

// What the warning and fault panel and the EtherCAT error panel share: the form (a warning and a
// fault section, each a query box, a query button and a stack of lamps), the lamps built from
// the status record's texts, and the query of a typed word. UI thread only.
class UcDevErrorBase : public QWidget
{
    Q_OBJECT

public:
    static inline const QColor kWarningColor = QColor::fromRgba(0xFFFFFF00);
    static inline const QColor kFaultColor = QColor::fromRgba(0xFFFF0000);

    ~UcDevErrorBase() override;

    // Rebuilds both lamp stacks from the status record's texts; lamp i stands for bit i (or,
    // on the EtherCAT panel, for position i + 1). Calling it again never duplicates lamps.
    void Init();

    // A typed word: empty counts as 0; text starting "0x" (or "0X") is hexadecimal after every
    // "0x" is removed (digits only, at most eight significant, FFFFFFFF is -1); anything else is
    // a whole decimal 32-bit number (blanks around, a leading or trailing sign, group
    // separators, a point followed by zeros only). Nothing for any other text.
    static std::optional<std::int32_t> ParseQuery(const QString& text);

    // The query of [in] box (txbWarn or txbFault): Return or Enter in the box, or its button.
    // A text that does not parse changes nothing.
    void QueryBox(QLineEdit* box);

    QLineEdit* WarnBox() const;
    QLineEdit* FaultBox() const;
    std::vector<LampCheckBox*> WarningLamps() const;
    std::vector<LampCheckBox*> FaultLamps() const;

protected:
    explicit UcDevErrorBase(Motor_Driver& driver, QWidget* parent);

    // The texts of the fault stack's lamps.
    virtual const std::vector<Motor_StatusText>& FaultTexts() const = 0;
    // What a parsed query shows: kind 0 from the warning box, 1 from the fault box.
    virtual void Query(int kind, std::int32_t value) = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;

    std::unique_ptr<Ui::UcDevError> ui;
    Motor_Driver& m_driver;
};

// The warning and fault panel of the device information tab (CAN): the drive's warning word
// and fault word as "0x" and eight hexadecimal digits, and a lamp per known bit. Fed by the
// driver's OnErrFlagUpdate (kind 0: the warning word; any other kind, EtherCAT slave numbers
// included: the fault word), which reaches it queued, in order, without holding the raiser.
// While hidden it only keeps the last word of each section and shows them once shown again.
class UcDevError : public UcDevErrorBase
{
    Q_OBJECT

public:
    // [in] driver: the engine whose events feed the panel; it outlives the panel.
    explicit UcDevError(Motor_Driver& driver, QWidget* parent = nullptr);

    // Shows [in] word in the warning section (kind 0) or the fault section (any other kind).
    void Refresh(int kind, std::int32_t word);

    static QString WordText(std::int32_t word);

protected:
    const std::vector<Motor_StatusText>& FaultTexts() const override;
    void Query(int kind, std::int32_t value) override;
    void showEvent(QShowEvent* event) override;

private:
    void Show(int section);

    // The last word of each section (warning, fault); nothing until one arrives.
    std::array<std::optional<std::int32_t>, 2> m_words;
};
