#pragma once

#include <QAbstractListModel>

#include <deque>
#include <vector>

#include "device/engine/XString.h"

// The communication log as the log viewer shows it: one row per XString, oldest first, at most
// kMaxLines rows (the oldest rows go first when new ones would exceed that).
//
// Lives on the UI thread and is touched only there; the engine's threads reach it through
// Motor_Driver::LogHis, which posts its lines.
class CommLogList : public QAbstractListModel
{
    Q_OBJECT

public:
    static constexpr int kMaxLines = 50000;

    explicit CommLogList(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the line's text; ForegroundRole: its colour as a 32-bit ARGB number.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Takes the lines, oldest first; the oldest go first when the cap is reached.
    void Append(std::deque<XString> lines);
    void Clear();
    int Count() const { return static_cast<int>(m_lines.size()); }
    // The line at [in] row (0 is the oldest); row must be below Count().
    const XString& At(int row) const { return m_lines.at(static_cast<size_t>(row)); }

private:
    std::deque<XString> m_lines;
};
