#pragma once

#include <QString>
#include <QWidget>

// The continuous recording's progress ring, 28 x 28: a DodgerBlue circle, a dark-blue arc from
// the top (start -90°) over Sweep degrees, both 4 px, and a small centred text (minutes left).
// UI thread only.
class OscProgressRing : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSizePx = 28;
    static constexpr double kStartSweepDeg = 45;

    explicit OscProgressRing(QWidget* parent = nullptr);

    double Sweep() const { return m_sweepDeg; }
    void SetSweep(double degrees);
    QString Text() const { return m_text; }
    void SetText(const QString& text);

    QSize sizeHint() const override { return {kSizePx, kSizePx}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_sweepDeg = kStartSweepDeg;
    QString m_text = QStringLiteral("0.0");
};
