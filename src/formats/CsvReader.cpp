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
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (n > 0 && text[0] == QChar(0xFEFF))
    {
        i = 1;
    }

    qint64 cells = 0;
    WorkbookRow row;
    QString field;
    bool quoted = false;    // inside a quoted part of the field
    bool wasQuoted = false; // the field had quotes (so "" is an empty text, not nothing)
    int line = 1;
    int quoteLine = 0;

    auto endField = [&]() -> bool {
        if (++cells > kMaxCells)
        {
            return false;
        }
        row.push_back(field.isEmpty() && !wasQuoted ? WorkbookCell()
                                                    : WorkbookCell::FromText(field));
        field.clear();
        wasQuoted = false;
        return true;
    };
    auto tooMany = [&]() {
        error = QStringLiteral("the csv file has more than %1 cells").arg(kMaxCells);
        rows.clear();
        return false;
    };

    bool rowOpen = false; // something of the current row has been read
    for (; i < n; ++i)
    {
        const QChar c = text[i];
        if (quoted)
        {
            if (c == QLatin1Char('"'))
            {
                if (i + 1 < n && text[i + 1] == QLatin1Char('"'))
                {
                    field += QLatin1Char('"');
                    ++i;
                }
                else
                {
                    quoted = false;
                }
            }
            else
            {
                if (c == QLatin1Char('\n'))
                {
                    ++line;
                }
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted)
        {
            quoted = true;
            wasQuoted = true;
            quoteLine = line;
            rowOpen = true;
        }
        else if (c == QLatin1Char(','))
        {
            if (!endField())
            {
                return tooMany();
            }
            rowOpen = true;
        }
        else if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
        {
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            {
                ++i;
            }
            ++line;
            if (rowOpen || !field.isEmpty())
            {
                if (!endField())
                {
                    return tooMany();
                }
            }
            // A blank line is an empty row, kept so that row numbers match the file's lines; it
            // counts as a cell so that a file of line ends cannot grow the rows without bound.
            if (row.empty() && ++cells > kMaxCells)
            {
                return tooMany();
            }
            rows.push_back(std::move(row));
            row.clear();
            rowOpen = false;
        }
        else
        {
            // A quote inside an unquoted field, or after a closing quote, is taken as text.
            field += c;
            rowOpen = true;
        }
    }
    if (quoted)
    {
        error = QStringLiteral("the csv file has an unclosed quote from line %1").arg(quoteLine);
        rows.clear();
        return false;
    }
    if (rowOpen || !field.isEmpty())
    {
        if (!endField())
        {
            return tooMany();
        }
        rows.push_back(std::move(row));
    }
    return true;
}
