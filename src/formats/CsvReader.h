#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

#include "formats/WorkbookCell.h"

// Reads a csv table (RFC 4180): fields separated by ',', rows by CR LF, LF or CR, fields in
// double quotes may hold separators, line ends and doubled quotes. The text is UTF-8; a leading
// byte-order mark is skipped. Every cell is a text cell (an empty field is an empty cell). The
// file is outside input: invalid UTF-8, an unclosed quote and more than kMaxCells cells are
// clear errors.
class CsvReader
{
public:
    static constexpr qint64 kMaxBytes = 64 * 1024 * 1024;
    static constexpr qint64 kMaxCells = 1'000'000;

    static bool ReadFile(const QString& path, std::vector<WorkbookRow>& rows, QString& error);
    static bool Parse(const QByteArray& bytes, std::vector<WorkbookRow>& rows, QString& error);
};
