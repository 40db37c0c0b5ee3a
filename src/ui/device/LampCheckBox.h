#pragma once

#include <QCheckBox>
#include <QColor>

// A read-only check box drawn as a lamp: an 11 x 11 circle with a grey outline, filled red while
// checked, then the caption in grey. It takes no mouse or keyboard input; only code sets it. The
// status, warning and fault panels show their flags with it. UI thread only.
class LampCheckBox : public QCheckBox
{
    Q_OBJECT

public:
    static constexpr int kLampSize = 11;
    static constexpr int kCaptionGap = 5;
    static inline const QColor kOutlineColor = QColor::fromRgba(0xFF808080);
    static inline const QColor kLitColor = QColor::fromRgba(0xFFFF4040);
    static inline const QColor kCaptionColor = QColor::fromRgba(0xFFA9A9A9);

    explicit LampCheckBox(QWidget* parent = nullptr);
    explicit LampCheckBox(const QString& text, QWidget* parent = nullptr);

    // The fill of the lit lamp; kLitColor unless set (the warning lamps are yellow).
    void SetLitColor(const QColor& color);
    QColor LitColor() const { return m_litColor; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QColor m_litColor = kLitColor;
};
