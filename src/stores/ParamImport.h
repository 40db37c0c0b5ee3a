#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "records/Motor_Parameter_eth.h"
#include "stores/Motor_ParamManager.h"

// Comparing a parameter workbook with the CAN tables or the EtherCAT table, and the name an export
// suggests. Pure functions over the store's own row objects (which guard their fields themselves);
// the store's lists are not touched. Any thread.
namespace ParamImport {

// Colour of the current value of a row found in the file, and of one whose file value differs.
constexpr std::uint32_t kFoundColor = 0xFFA9A9A9u;
constexpr std::uint32_t kDifferColor = 0xFF00FFFFu;
// The colour of a set value the import put there and nobody has written yet.
constexpr std::uint32_t kImportedSetColor = kDifferColor;
// The run-mode object: marked as found, never compared.
constexpr int kRunModeIndex = 0x7005;
// The EtherCAT restore-defaults object: its set value is a command (and written as hexadecimal),
// not a setting a workbook carries; marked as found, never compared.
inline const QString kRestoreCode = QStringLiteral("1011");
// The EtherCAT motion commands (controlword, mode of operation, target position): a workbook
// exported while the slave ran would otherwise mark an enable or a target for write-all. Marked
// as found, never compared.
inline const QStringList kMotionCommandCodes = {QStringLiteral("6040"), QStringLiteral("6060"),
                                                QStringLiteral("607A")};

// Rows compared (a "设定" servo row, a writable SDO row other than the run mode) and rows whose
// file value differs, per table.
struct Counts
{
    int Svr = 0;
    int Sdo = 0;
    int SvrDiff = 0;
    int SdoDiff = 0;

    bool operator==(const Counts&) const = default;
};

// Marks the rows of [in] items and [in] sdos that the file's rows name. A file row names the
// first table row with its Code and exactly its Name; rows of either side without a partner
// are left alone. A named row shows its value dark grey; a compared row whose value differs
// numerically from the file's VDef (1.50 is 1.5; a text that is no number counts as 0) gets the
// file's VDef text, unchanged, as set value, a cyan value and the imported set-value colour; a
// compared row without a difference loses its set value (and its set-value colour). A named row
// that is not compared keeps its set value. SDO rows whose Prop lacks "写" are not named at all.
// Rows notify only where a field changes.
Counts Mark(const Motor_ParameterList& items, const Motor_ParameterList& sdos,
            const Motor_ParameterList& fileSvr, const Motor_ParameterList& fileSdo);

// The EtherCAT rows an import compares: those a write-all writes (not "只读"), but the restore
// command.
bool ComparesEth(const Motor_Parameter_eth& row);

// The same marking of the EtherCAT table's [in] items by [in] file's rows, named by sCode and
// Name; the rows ComparesEth accepts are compared as text (ordinal): "1.50" differs from "1.5".
// Only Svr and SvrDiff are counted.
Counts MarkEth(const Motor_Parameter_ethList& items, const Motor_Parameter_ethList& file);

// "参数导入: 伺服:a个 差异参数: 伺服:c个" for the EtherCAT table.
QString LogTextEth(const Counts& counts);

// "参数导入: 伺服:a个, SDO:b个, 差异参数: 伺服:c个, SDO:d个".
QString LogText(const Counts& counts);

// The two texts compared as numbers: the fixed number format (blanks, a sign, a decimal point,
// group separators, an exponent); an absent, non-numeric or non-finite text counts as 0.
bool SameNumber(const QString& a, const QString& b);

// "PRM_" + [in] modelText without path separators, drive colons and control characters + "_" +
// [in] when as "yyyyMMdd_HHmmss" + ".xlsx".
QString ExportFileName(const QString& modelText, const QDateTime& when);

} // namespace ParamImport
