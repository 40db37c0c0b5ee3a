#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/ExFunc.h"
#include "records/Motor_Enums.h"
#include "stores/SQLiteHelper.h"

// What the two parameter stores share about their rows: finding a definition table and its
// columns in the database, and the normalisation of rows after loading (ConvProp). Used on the
// calling thread.
namespace ParamRows {

// The name of the last table whose name matches the LIKE pattern, or empty.
QString FindTable(SQLiteHelper& db, const QString& pattern, const QString& caller);
// The table's column names in order, from its table information (the name bound, never pasted).
QStringList TableColumns(SQLiteHelper& db, const QString& table, const QString& caller);

// Strict hexadecimal into 16 bits: digits only, no blanks, no sign.
std::optional<std::uint16_t> ParseHex16(const QString& text);
// The value's size in bytes from the type's member name, first match wins ("8" 1, "16" 2,
// "32" 4, "64" 8, "STR" 16); otherwise current.
int SizeOf(const QString& member, int current);

// Normalises rows after loading: Code from sCode (or sCode from Code), the permission flags, Type
// and DataType, DataSize, ValFmt, and Value = VDef.
template <class Row>
void ConvProp(const std::vector<std::shared_ptr<Row>>& rows)
{
    for (const auto& row : rows)
    {
        if (!row)
        {
            continue;
        }
        // 1. Code from the code text (codes that are not hex, such as "Pn" codes, keep theirs),
        // or the text from the code.
        const QString sCode = row->sCode();
        if (sCode.isEmpty())
        {
            row->set_sCode(
                QStringLiteral("0x") +
                QStringLiteral("%1").arg(row->Code(), 4, 16, QLatin1Char('0')).toUpper());
        }
        else
        {
            QString digits = sCode;
            digits.remove(QLatin1String("0x")).remove(QLatin1String("0X"));
            if (const auto code = ParseHex16(digits))
            {
                row->set_Code(*code);
            }
        }
        // 2. Permission.
        QString prop = row->Prop();
        if (!prop.isEmpty())
        {
            prop.remove(QLatin1Char('/'));
            row->set_Prop(prop);
            row->set_IsReadOnly(prop == QStringLiteral("只读"));
            row->set_IsWriteOnly(prop == QStringLiteral("只写"));
        }
        // 3. Type. Unknown names, "str" among them, map to U32 (the one type-name mapping).
        const QString dataType = row->DataType();
        if (dataType.isEmpty())
        {
            row->set_DataType(EnumName(row->Type()));
        }
        else
        {
            const QString lower = dataType.toLower();
            row->set_DataType(lower);
            row->set_Type(ExFunc::GetEnumType(lower.toStdString()));
        }
        // 4. Size and 5. format, from the member name.
        const QString member = EnumName(row->Type());
        row->set_DataSize(SizeOf(member, row->DataSize()));
        row->set_ValFmt(member == QLatin1String("F32") ? QStringLiteral("0.000000#")
                                                       : QStringLiteral("0"));
        // 6. Value from the default value text (absent when there is none).
        const QString vdef = row->VDef();
        row->set_Value(vdef.isNull() ? std::nullopt : std::optional<QString>(vdef));
    }
}

} // namespace ParamRows
