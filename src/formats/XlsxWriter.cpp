/*
 * Builds a workbook with libxlsxwriter in a temporary file, corrects the numbers that need it,
 * then reads the result back before it may replace the target. Save hands FileReplace a callback
 * that runs WriteWorkbook and, only if that succeeds, VerifyWorkbook on the same temporary file.
 * WriteCell decides which cells are left out, and Written repeats those rules for the count made
 * on reading back, so the two must change together. The first fault ends the work and its message
 * is the one returned.
 */
#include "formats/XlsxWriter.h"

#include "formats/XlsxReader.h"

#include <QFile>

#include <xlsxwriter.h>

#include "formats/XlsxNumberFix.h"

#include <algorithm>
#include <clocale>
#include <cmath>

#include <locale.h>
#include <string>

namespace {

// libxlsxwriter formats numbers with printf, which follows the numeric locale: under a locale
// with a decimal comma it would write "1,5", which no reader accepts. While a workbook is
// written, this thread's numeric locale is "C"; other threads are not affected.
class CNumericLocale
{
public:
#if defined(_WIN32)
    // Per-thread mode must be on before the locale is set, or the change would reach the whole
    // process. The old name is copied to a string because a later setlocale may overwrite the
    // buffer it returns.
    CNumericLocale()
    {
        m_previousMode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        m_previous = current != nullptr ? current : "C";
        std::setlocale(LC_NUMERIC, "C");
    }
    ~CNumericLocale()
    {
        // The locale goes back while the thread still has its own, and only then the mode; the
        // other way round could change the shared locale.
        std::setlocale(LC_NUMERIC, m_previous.c_str());
        _configthreadlocale(m_previousMode);
    }

private:
    int m_previousMode;
    std::string m_previous;
#else
    CNumericLocale()
    {
        // With no base locale given, the categories outside the mask come from the default "C"
        // locale as well.
        m_c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        // If no locale could be made, the thread keeps its own, and a null m_c tells the
        // destructor that there is nothing to undo.
        if (m_c != static_cast<locale_t>(nullptr))
        {
            m_previous = uselocale(m_c);
        }
    }
    ~CNumericLocale()
    {
        if (m_c != static_cast<locale_t>(nullptr))
        {
            // The thread must leave the locale before it is freed; freeing one still in use is
            // undefined.
            uselocale(m_previous);
            freelocale(m_c);
        }
    }

private:
    locale_t m_c;
    locale_t m_previous = static_cast<locale_t>(nullptr);
#endif
    // A copy would restore the locale twice, and free it twice where it is a locale_t.
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;
};

// The sheet limits of the xlsx format, 2^20 rows and 2^14 columns. WriteWorkbook checks them
// before any cell is written, so the narrowing casts in WriteCell lose nothing.
constexpr size_t kMaxRows = 1'048'576;
constexpr size_t kMaxColumns = 16'384;

QString LxwError(lxw_error code)
{
    return QString::fromUtf8(lxw_strerror(code));
}

// Row and column count from zero. A cell that is left out counts as success, and error is set only
// when the library refuses a cell.
bool WriteCell(lxw_worksheet* sheet, size_t row, size_t column, const WorkbookCell& cell,
               QString& error)
{
    const auto r = static_cast<lxw_row_t>(row);
    const auto c = static_cast<lxw_col_t>(column);
    lxw_error rc = LXW_NO_ERROR;
    switch (cell.kind)
    {
    case WorkbookCell::Kind::Empty:
        return true;
    case WorkbookCell::Kind::Text:
        if (cell.text.isEmpty())
        {
            return true;
        }
        rc = worksheet_write_string(sheet, r, c, cell.text.toUtf8().constData(), nullptr);
        break;
    case WorkbookCell::Kind::Number:
        // NaN and infinities have no xlsx form; the cell stays empty.
        if (!std::isfinite(cell.number))
        {
            return true;
        }
        rc = worksheet_write_number(sheet, r, c, cell.number, nullptr);
        break;
    case WorkbookCell::Kind::Bool:
        rc = worksheet_write_boolean(sheet, r, c, cell.flag ? 1 : 0, nullptr);
        break;
    }
    if (rc != LXW_NO_ERROR)
    {
        // People count from one: row 0, column 2 is reported as "cell 1,3".
        error = QStringLiteral("cell %1,%2: %3").arg(row + 1).arg(column + 1).arg(LxwError(rc));
        return false;
    }
    return true;
}

bool WriteWorkbook(const QString& file, const std::vector<WorkbookSheet>& sheets, QString& error)
{
    // Declared first so that it outlives the rest: the library formats the numbers as late as
    // workbook_close.
    const CNumericLocale cLocale;
    const QByteArray name = QFile::encodeName(file);
    lxw_workbook* workbook = workbook_new(name.constData());
    if (workbook == nullptr)
    {
        error = QStringLiteral("cannot create %1").arg(file);
        return false;
    }
    bool ok = true;
    std::vector<XlsxNumberFix> fixes;
    for (size_t s = 0; s < sheets.size(); ++s)
    {
        const WorkbookSheet& sheet = sheets[s];
        if (sheet.rows.size() > kMaxRows)
        {
            error =
                QStringLiteral("sheet \"%1\" has more than %2 rows").arg(sheet.name).arg(kMaxRows);
            ok = false;
            break;
        }
        const QByteArray sheetName = sheet.name.toUtf8();
        lxw_worksheet* worksheet =
            workbook_add_worksheet(workbook, sheetName.isEmpty() ? nullptr : sheetName.constData());
        // An empty sheet name was passed as null, which lets the library choose a default name.
        if (worksheet == nullptr)
        {
            error = QStringLiteral("cannot add sheet \"%1\"").arg(sheet.name);
            ok = false;
            break;
        }
        for (size_t r = 0; ok && r < sheet.rows.size(); ++r)
        {
            const WorkbookRow& row = sheet.rows[r];
            if (row.size() > kMaxColumns)
            {
                error = QStringLiteral("sheet \"%1\" row %2 has more than %3 cells")
                            .arg(sheet.name)
                            .arg(r + 1)
                            .arg(kMaxColumns);
                ok = false;
                break;
            }
            for (size_t c = 0; ok && c < row.size(); ++c)
            {
                ok = WriteCell(worksheet, r, c, row[c], error);
                // Only the position and value are noted here, with indexes from zero; the
                // correction has to wait until the file exists.
                if (row[c].kind == WorkbookCell::Kind::Number && NeedsNumberFix(row[c].number))
                {
                    fixes.push_back({s, r, c, row[c].number});
                }
            }
        }
        if (!ok)
        {
            break;
        }
    }
    // workbook_close also frees the workbook, and must run on the error path too.
    const lxw_error rc = workbook_close(workbook);
    // A fault found earlier keeps its message; the result of closing counts only when all went
    // well before.
    if (ok && rc != LXW_NO_ERROR)
    {
        error = QStringLiteral("cannot write %1: %2").arg(file, LxwError(rc));
        ok = false;
    }
    return ok && ApplyNumberFixes(file, fixes, error);
}

// Tells whether WriteCell puts this cell in the file. If the two disagreed, VerifyWorkbook would
// refuse good files.
bool Written(const WorkbookCell& cell)
{
    switch (cell.kind)
    {
    case WorkbookCell::Kind::Empty:
        return false;
    case WorkbookCell::Kind::Text:
        return !cell.text.isEmpty();
    case WorkbookCell::Kind::Number:
        return std::isfinite(cell.number);
    case WorkbookCell::Kind::Bool:
        return true;
    }
    return false;
}

// Leaves out the cells that are not written, so both sides compare alike however many blanks the
// rows hold: "a", an empty text, a NaN and false count as 2.
qint64 WrittenCells(const std::vector<WorkbookRow>& rows)
{
    qint64 count = 0;
    for (const WorkbookRow& row : rows)
    {
        count += std::count_if(row.begin(), row.end(), Written);
    }
    return count;
}

// The writing library does not check the writes of its own temporary files: on a full disk or
// past a size limit it can close a well-formed archive whose sheets lost their tail. So the
// file is read back, and every sheet must hold as many cells as were written.
bool VerifyWorkbook(const QString& file, const std::vector<WorkbookSheet>& sheets, QString& error)
{
    XlsxReader reader;
    // The sheet counts must agree before the loop, which uses the index of sheets on the reader's
    // names.
    bool ok =
        reader.Open(file) && reader.SheetNames().size() == static_cast<qsizetype>(sheets.size());
    for (std::size_t i = 0; ok && i < sheets.size(); ++i)
    {
        std::vector<WorkbookRow> rows;
        ok = reader.ReadSheet(reader.SheetNames()[static_cast<qsizetype>(i)], rows) &&
             WrittenCells(rows) == WrittenCells(sheets[i].rows);
    }
    if (!ok)
    {
        // Both arguments go in with one call, so a "%2" within the file name is not taken for a
        // placeholder. A mere difference in counts leaves no reader error to add.
        error =
            QStringLiteral("cannot write %1: the written workbook does not read back whole%2")
                .arg(file, reader.Error().isEmpty() ? QString()
                                                    : QStringLiteral(" (%1)").arg(reader.Error()));
    }
    return ok;
}

} // namespace

bool XlsxWriter::Save(const QString& path, const std::vector<WorkbookSheet>& sheets,
                      Existing existing, QString& error)
{
    return FileReplace::Produce(
        path,
        [&](const QString& temporary, QString& fault) {
            return WriteWorkbook(temporary, sheets, fault) &&
                   VerifyWorkbook(temporary, sheets, fault);
        },
        existing, error);
}
