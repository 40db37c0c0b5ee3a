/*
 * Chooses a reader by file extension and gives both formats one interface. Open comes first and
 * sets the path and format that the read calls depend on: ListSheets and ReadSheet use the open
 * xlsx reader, ReadTable parses the csv. Failures of these calls leave their text in m_error,
 * while Save uses none of this state and reports through its own parameter.
 */
#include "formats/Workbook.h"

#include <QFileInfo>

#include "formats/CsvReader.h"
#include "formats/XlsxReader.h"

Workbook::Format Workbook::FormatOf(const QString& path)
{
    // suffix() takes what follows the last dot, so "run.v2.CSV" gives "csv".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("xlsx"))
    {
        return Format::Xlsx;
    }
    if (suffix == QLatin1String("csv"))
    {
        return Format::Csv;
    }
    return Format::Unknown;
}

Workbook::Workbook() = default;
Workbook::~Workbook() = default;

bool Workbook::Open(const QString& path)
{
    // Dropped before any check, so a failed Open never leaves the previous workbook readable.
    m_xlsx.reset();
    m_error.clear();
    m_path = path;
    m_format = FormatOf(path);
    if (!QFileInfo::exists(path))
    {
        m_error = QStringLiteral("the file %1 does not exist").arg(path);
        return false;
    }
    switch (m_format)
    {
    case Format::Xlsx:
        m_xlsx = std::make_unique<XlsxReader>();
        if (!m_xlsx->Open(path))
        {
            // Copied before the reset destroys the reader that holds it.
            m_error = m_xlsx->Error();
            m_xlsx.reset();
            return false;
        }
        return true;
    case Format::Csv:
        // The content is not read yet: an unreadable or malformed csv fails only in ReadTable,
        // which reads the file again on each call.
        return true;
    case Format::Unknown:
        break;
    }
    m_error = QStringLiteral("%1 is neither an .xlsx nor a .csv file").arg(path);
    return false;
}

bool Workbook::ListSheets(QStringList& names)
{
    names.clear();
    if (m_format == Format::Csv)
    {
        m_error = QStringLiteral("a csv file has no sheets");
        return false;
    }
    if (!m_xlsx)
    {
        // Keeps an earlier reason, such as a failed Open, rather than hiding it behind the general
        // text.
        m_error = m_error.isEmpty() ? QStringLiteral("no workbook is open") : m_error;
        return false;
    }
    names = m_xlsx->SheetNames();
    return true;
}

bool Workbook::ReadSheet(const QString& name, std::vector<WorkbookRow>& rows)
{
    rows.clear();
    if (m_format == Format::Csv)
    {
        m_error = QStringLiteral("a csv file has no sheet \"%1\"").arg(name);
        return false;
    }
    if (!m_xlsx)
    {
        m_error = m_error.isEmpty() ? QStringLiteral("no workbook is open") : m_error;
        return false;
    }
    if (!m_xlsx->ReadSheet(name, rows))
    {
        m_error = m_xlsx->Error();
        return false;
    }
    return true;
}

bool Workbook::ReadTable(std::vector<WorkbookRow>& rows)
{
    rows.clear();
    if (m_format != Format::Csv)
    {
        m_error = QStringLiteral("%1 is not a csv file").arg(m_path);
        return false;
    }
    return CsvReader::ReadFile(m_path, rows, m_error);
}

bool Workbook::Save(const QString& path, const std::vector<WorkbookSheet>& sheets,
                    XlsxWriter::Existing existing, QString& error)
{
    // Checked before the writer is called, so a rejected path leaves the disk untouched.
    if (FormatOf(path) != Format::Xlsx)
    {
        error = QStringLiteral("%1: parameter files are saved as .xlsx").arg(path);
        return false;
    }
    return XlsxWriter::Save(path, sheets, existing, error);
}
