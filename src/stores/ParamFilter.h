#pragma once

#include <QString>
#include <QStringList>

#include "records/Motor_Parameter_eth.h"
#include "stores/Motor_ParamManager.h"

// The quick filter of the parameter tables (CAN and EtherCAT) over their store's rows. The results
// are new lists of the store's own row objects (so their values keep updating); the store is not
// touched. Pure functions, any thread, apart from the timed-read side effect of "只读-数值" (it
// writes each row's IsRead, which the row guards itself).
namespace ParamFilter {
// The two filters the pages choose themselves: every row, and the rows an import marked.
inline const QString kAllText = QStringLiteral("全部");
inline const QString kImportDiffText = QStringLiteral("导入差异");

// The filter texts in the order the page offers them.
const QStringList& Texts();

// The servo rows the filter [in] text shows, in store order; the first rule that applies wins:
// "全部" every row; "只读-数值" the read-only rows whose type is not text, and then every row
// gets IsRead = that condition (so exactly those take part in the timed read); a text that
// contains "导入差异" the "设定" rows with a set value that differs from the value (exact text);
// any other text the rows whose Prop equals it.
Motor_ParameterList Servo(const Motor_ParameterList& rows, const QString& text);
// The same without the IsRead side effect: the rows a grid shows after the store replaced them.
Motor_ParameterList ServoRows(const Motor_ParameterList& rows, const QString& text);
// The same two over the EtherCAT table's rows (one table, the same rules, but "导入差异" takes the
// rows an import compares there, ParamImport::ComparesEth).
Motor_Parameter_ethList Servo(const Motor_Parameter_ethList& rows, const QString& text);
Motor_Parameter_ethList ServoRows(const Motor_Parameter_ethList& rows, const QString& text);
// The SDO rows for [in] text: for one that contains "导入差异" the rows with a set value that
// differs from the value; for every other text the rows that are not Invalid.
Motor_ParameterList Sdo(const Motor_ParameterList& rows, const QString& text);
// The SDO rows that are not Invalid ("隐藏无效").
Motor_ParameterList ValidSdo(const Motor_ParameterList& rows);
} // namespace ParamFilter
