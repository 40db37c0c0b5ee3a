#include "stores/ParamImport.h"

#include <QHash>
#include <QPair>

#include <cmath>
#include <functional>

#include "core/FileNamePart.h"
#include "core/NumberText.h"

namespace {
const QString kSetting = QStringLiteral("设定");
const QChar kWritable = QChar(0x5199); // 写

using Key = QPair<int, QString>;

Key KeyOf(const Motor_Parameter& row)
{
    return qMakePair(static_cast<int>(row.Code()), row.Name());
}

// The first row of each Code and Name, as a file row names it: filled from the back, so an
// earlier row replaces a later one of the same key.
QHash<Key, Motor_ParameterPtr> FirstByCodeAndName(const Motor_ParameterList& rows)
{
    QHash<Key, Motor_ParameterPtr> first;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    {
        if (*it)
        {
            first.insert(KeyOf(**it), *it);
        }
    }
    return first;
}

double NumberOf(const QString& text)
{
    const std::optional<double> value = NumberText::ParseDouble(text.toStdString());
    return value && std::isfinite(*value) ? *value : 0.0;
}

// Marks every table row a file row names and [in] named accepts; [in] compare says which of
// them are compared. Gives (compared, differing).
std::pair<int, int> MarkTable(const Motor_ParameterList& table, const Motor_ParameterList& file,
                              const std::function<bool(const Motor_Parameter&)>& named,
                              const std::function<bool(const Motor_Parameter&)>& compare)
{
    const QHash<Key, Motor_ParameterPtr> first = FirstByCodeAndName(table);
    int compared = 0;
    int differing = 0;
    for (const Motor_ParameterPtr& fileRow : file)
    {
        if (!fileRow)
        {
            continue;
        }
        const Motor_ParameterPtr row = first.value(KeyOf(*fileRow));
        if (!row || !named(*row))
        {
            continue;
        }
        if (!row->ValSet().value_or(QString()).isEmpty())
        {
            row->set_ValSet(QString());
        }
        row->set_Color(ParamImport::kFoundColor);
        if (!compare(*row))
        {
            continue;
        }
        ++compared;
        const QString fileValue = fileRow->VDef();
        if (!ParamImport::SameNumber(row->Value().value_or(QString()), fileValue))
        {
            ++differing;
            row->set_ValSet(fileValue);
            row->set_Color(ParamImport::kDifferColor);
        }
    }
    return {compared, differing};
}
} // namespace

namespace ParamImport {

bool SameNumber(const QString& a, const QString& b)
{
    return NumberOf(a) == NumberOf(b);
}

Counts Mark(const Motor_ParameterList& items, const Motor_ParameterList& sdos,
            const Motor_ParameterList& fileSvr, const Motor_ParameterList& fileSdo)
{
    Counts counts;
    const auto svr = MarkTable(
        items, fileSvr, [](const Motor_Parameter&) { return true; },
        [](const Motor_Parameter& row) { return row.Prop() == kSetting; });
    counts.Svr = svr.first;
    counts.SvrDiff = svr.second;
    const auto sdo = MarkTable(
        sdos, fileSdo, [](const Motor_Parameter& row) { return row.Prop().contains(kWritable); },
        [](const Motor_Parameter& row) { return row.Code() != kRunModeIndex; });
    counts.Sdo = sdo.first;
    counts.SdoDiff = sdo.second;
    return counts;
}

QString LogText(const Counts& counts)
{
    return QStringLiteral("参数导入: 伺服:") + QString::number(counts.Svr) +
           QStringLiteral("个, SDO:") + QString::number(counts.Sdo) +
           QStringLiteral("个, 差异参数: 伺服:") + QString::number(counts.SvrDiff) +
           QStringLiteral("个, SDO:") + QString::number(counts.SdoDiff) + QStringLiteral("个");
}

QString ExportFileName(const QString& modelText, const QDateTime& when)
{
    return QStringLiteral("PRM_") + FileNamePart(modelText) + QLatin1Char('_') +
           when.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".xlsx");
}

} // namespace ParamImport
