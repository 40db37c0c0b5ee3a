#pragma once

#include <QAbstractTableModel>
#include <QPointer>

#include "device/engine/CommLogList.h"

// The communication log as the log viewer's table: one row per line of a CommLogList, in three
// columns: "序号" (Num, dark grey), "时间" (Desc, Time with milliseconds and DeltaTime "0.0ms") and
// "数据" (Text), the last two in the line's colour. Follows the list's inserts, removals and
// resets; read-only. UI thread only, like the list.
class CommLogModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        ColumnNum = 0,
        ColumnTime = 1,
        ColumnData = 2,
        ColumnCount = 3
    };

    // The colour of the "序号" column, 32-bit ARGB.
    static constexpr std::uint32_t kNumColor = 0xFFA9A9A9;

    // [in] source: the list shown; it must outlive this model or be destroyed with it.
    explicit CommLogModel(CommLogList* source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The "时间" cell's text: Desc, then Time "yyyy-MM-dd HH:mm:ss.zzz", a blank and DeltaTime
    // "0.0ms".
    static QString TimeText(const XString& line);

private:
    QPointer<CommLogList> m_source;
};
