#include "formats/CsvReader.h"

#include <QFile>
#include <QStringDecoder>

bool CsvReader::ReadFile(const QString& path, std::vector<WorkbookRow>& rows, QString& error)
{
    rows.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return false;
    }
    if (file.size() > kMaxBytes)
    {
        error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxBytes);
        return false;
    }
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes)
    {
        error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxBytes);
        return false;
    }
    return Parse(bytes, rows, error);
}

namespace {

// The state of one parse: the text, the row being built and the cell budget. Each step returns
// false when the budget is used up.
class CsvParser
{
public:
    CsvParser(const QString& text, std::vector<WorkbookRow>& rows) : m_text(text), m_rows(rows) {}

    // Walks the whole text; false with [out] error on a fault (rows then empty).
    bool Run(QString& error)
    {
        const qsizetype n = m_text.size();
        qsizetype i = n > 0 && m_text[0] == QChar(0xFEFF) ? 1 : 0;
        for (; i < n; ++i)
        {
            const bool ok = m_quoted ? QuotedChar(i) : PlainChar(i);
            if (!ok)
            {
                return TooMany(error);
            }
        }
        if (m_quoted)
        {
            error =
                QStringLiteral("the csv file has an unclosed quote from line %1").arg(m_quoteLine);
            m_rows.clear();
            return false;
        }
        if (m_rowOpen || !m_field.isEmpty())
        {
            if (!EndField())
            {
                return TooMany(error);
            }
            m_rows.push_back(std::move(m_row));
        }
        return true;
    }

private:
    // Inside quotes: a doubled quote is one quote, a single one closes the quoted part.
    bool QuotedChar(qsizetype& i)
    {
        const QChar c = m_text[i];
        if (c != QLatin1Char('"'))
        {
            if (c == QLatin1Char('\n'))
            {
                ++m_line;
            }
            m_field += c;
        }
        else if (i + 1 < m_text.size() && m_text[i + 1] == QLatin1Char('"'))
        {
            m_field += QLatin1Char('"');
            ++i;
        }
        else
        {
            m_quoted = false;
        }
        return true;
    }

    bool PlainChar(qsizetype& i)
    {
        const QChar c = m_text[i];
        if (c == QLatin1Char('"') && m_field.isEmpty() && !m_wasQuoted)
        {
            m_quoted = true;
            m_wasQuoted = true;
            m_quoteLine = m_line;
            m_rowOpen = true;
            return true;
        }
        if (c == QLatin1Char(','))
        {
            m_rowOpen = true;
            return EndField();
        }
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
        {
            if (c == QLatin1Char('\r') && i + 1 < m_text.size() &&
                m_text[i + 1] == QLatin1Char('\n'))
            {
                ++i;
            }
            return EndRow();
        }
        // A quote inside an unquoted field, or after a closing quote, is taken as text.
        m_field += c;
        m_rowOpen = true;
        return true;
    }

    bool EndField()
    {
        if (++m_cells > CsvReader::kMaxCells)
        {
            return false;
        }
        m_row.push_back(m_field.isEmpty() && !m_wasQuoted ? WorkbookCell()
                                                          : WorkbookCell::FromText(m_field));
        m_field.clear();
        m_wasQuoted = false;
        return true;
    }

    bool EndRow()
    {
        ++m_line;
        if ((m_rowOpen || !m_field.isEmpty()) && !EndField())
        {
            return false;
        }
        // A blank line is an empty row, kept so that row numbers match the file's lines; it
        // counts as a cell so that a file of line ends cannot grow the rows without bound.
        if (m_row.empty() && ++m_cells > CsvReader::kMaxCells)
        {
            return false;
        }
        m_rows.push_back(std::move(m_row));
        m_row.clear();
        m_rowOpen = false;
        return true;
    }

    bool TooMany(QString& error)
    {
        error = QStringLiteral("the csv file has more than %1 cells").arg(CsvReader::kMaxCells);
        m_rows.clear();
        return false;
    }

    const QString& m_text;
    std::vector<WorkbookRow>& m_rows;
    qint64 m_cells = 0;
    WorkbookRow m_row;
    QString m_field;
    bool m_quoted = false;    // inside a quoted part of the field
    bool m_wasQuoted = false; // the field had quotes (so "" is an empty text, not nothing)
    bool m_rowOpen = false;   // something of the current row has been read
    int m_line = 1;
    int m_quoteLine = 0;
};

} // namespace

bool CsvReader::Parse(const QByteArray& bytes, std::vector<WorkbookRow>& rows, QString& error)
{
    rows.clear();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
    {
        error = QStringLiteral("the csv file is not UTF-8 text");
        return false;
    }
    return CsvParser(text, rows).Run(error);
}
