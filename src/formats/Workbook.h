#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "formats/WorkbookCell.h"
#include "formats/XlsxWriter.h"

class XlsxReader;

// A parameter file, xlsx or csv by its extension (case-insensitive). An xlsx file has named
// sheets; a csv file is one table without sheets, read by ReadTable. Opened once, read on the
// calling thread.
class Workbook
{
public:
    enum class Format
    {
        Xlsx,
        Csv,
        Unknown
    };

    static Format FormatOf(const QString& path);

    Workbook();
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Opens the file; false with Error() for a missing file, an unknown extension or a file that
    // is not of its format.
    bool Open(const QString& path);
    Format OpenedFormat() const { return m_format; }

    // The sheet names of an xlsx workbook; a csv has none (false with Error()).
    bool ListSheets(QStringList& names);
    // One sheet of an xlsx workbook.
    bool ReadSheet(const QString& name, std::vector<WorkbookRow>& rows);
    // The single table of a csv file.
    bool ReadTable(std::vector<WorkbookRow>& rows);

    const QString& Error() const { return m_error; }

    // Saves ordered sheets. Only xlsx can hold named sheets: another extension is an error.
    static bool Save(const QString& path, const std::vector<WorkbookSheet>& sheets,
                     XlsxWriter::Existing existing, QString& error);

private:
    Format m_format = Format::Unknown;
    QString m_path;
    std::unique_ptr<XlsxReader> m_xlsx;
    QString m_error;
};
