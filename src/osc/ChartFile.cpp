#include "osc/ChartFile.h"

#include "core/Cp936Codec.h"
#include "core/NumberText.h"

#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

const QString ChartFile::kCsvFirstLine = QStringLiteral("OSC_Data");
const QString ChartFile::kDescPrefix = QStringLiteral("配置描述: ");
const QString ChartFile::kFreqPrefix = QStringLiteral("采样频率: ");
const QString ChartFile::kTimePrefix = QStringLiteral("保存时间: ");
const QString ChartFile::kChannelsPrefix = QStringLiteral("通道配置: ");
const QString ChartFile::kTimeHeader = QStringLiteral("Time(sec)");
const QString ChartFile::kDPlotFirstLine = QStringLiteral("DPLOT v1.6");
const QString ChartFile::kDPlotSecondLine = QStringLiteral("data");
const QString ChartFile::kDPlotCurveEnd = QStringLiteral(" 1    0");
const QString ChartFile::kMaxLinesWarning = QStringLiteral("曲线数据最多支持100000点");

namespace {
const QString kLineEnd = QStringLiteral("\r\n");
// The configuration lines are recognised by these prefixes (without the blank after ":").
const QString kFreqKey = QStringLiteral("采样频率:");
const QString kChannelsKey = QStringLiteral("通道配置:");
const QString kDescKey = QStringLiteral("配置描述:");
const QString kTimeKey = QStringLiteral("保存时间:");
// The date of the "保存时间" line: one fixed layout, the general date and time of the Chinese
// locale the files were first written under.
const QString kSavedAtFormat = QStringLiteral("yyyy/M/d H:mm:ss");

std::optional<double> ReadNumber(const QString& text)
{
    return NumberText::ParseDouble(text.toStdString(), NumberText::Style::Number);
}

// A whole number in 32-bit range (blanks around and a leading sign allowed).
std::optional<int> ReadInt(const QString& text)
{
    const auto value = NumberText::ParseInt64(text.toStdString(), NumberText::Style::Integer);
    if (!value || *value < std::numeric_limits<int>::min() ||
        *value > std::numeric_limits<int>::max())
    {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// Whether a time in seconds becomes a chart position: the chart counts 100 ns ticks in 64 bits.
bool TimeFits(double seconds)
{
    const double ticks = std::round(seconds * 1000.0 * kTicksPerMs);
    return std::isfinite(ticks) && std::abs(ticks) < 9.2e18;
}

bool IsBlank(const QString& line)
{
    return line.trimmed().isEmpty();
}

// Lines that carry configuration and are never header or data, whatever they contain.
bool IsConfigurationLine(const QString& line)
{
    return line.startsWith(ChartFile::kCsvFirstLine) || line.startsWith(kDescKey) ||
           line.startsWith(kTimeKey) || line.startsWith(kFreqKey) || line.startsWith(kChannelsKey);
}

// Replaces line breaks by blanks: every reader of these files goes line by line.
QString OneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

ChartFile::ReadResult Refuse(const QString& error)
{
    ChartFile::ReadResult result;
    result.Error = error;
    return result;
}

// The state of the csv reader while it walks the lines.
struct CsvState
{
    explicit CsvState(ChartFile::Chart& target) : chart(target) {}

    ChartFile::Chart& chart;
    QStringList names;
    bool timeColumn = false;
    double x = 0;
    int rowsWithValues = 0; // data rows that gave at least one point (without a time column)
    // The channel of each header column (ChannelOf), rebuilt when the header or the channel
    // names change; empty = not built.
    std::vector<int> columnChannels;
};

void ReadFreqLine(const QString& line, ChartFile::Chart& chart)
{
    QString text = line.mid(line.indexOf(QLatin1Char(':')) + 1);
    text.remove(QStringLiteral("Hz"));
    if (const auto freq = ReadInt(text))
    {
        chart.Freq = *freq;
    }
}

void ReadChannelsLine(const QString& line, ChartFile::Chart& chart)
{
    // Every leading character that occurs in the prefix goes, as a set, not as a text.
    qsizetype start = 0;
    while (start < line.size() && ChartFile::kChannelsPrefix.contains(line[start]))
    {
        ++start;
    }
    const QStringList entries = line.mid(start).split(QLatin1Char(';'));
    chart.ChannelEntries.clear();
    for (qsizetype j = 0; j < entries.size() && j < ChartFile::kChannelCount; ++j)
    {
        chart.Channels[static_cast<std::size_t>(j)].Parse(entries[j]);
        chart.ChannelEntries.push_back(entries[j]);
    }
}

// The first channel named name, or -1. An unnamed column belongs to no channel (the channels
// not named yet have empty names too).
int ChannelOf(const ChartFile::Chart& chart, const QString& name)
{
    if (name.isEmpty())
    {
        return -1;
    }
    for (std::size_t i = 0; i < chart.Channels.size(); ++i)
    {
        if (chart.Channels[i].Name == name)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// One data line. An empty cell in a named column is a point without value (a gap, as the
// writer wrote it); other text that is not a number is ignored. Returns an error text or "".
QString ReadDataLine(const QStringList& cells, int lineNumber, CsvState& state)
{
    if (!state.timeColumn)
    {
        state.x = state.rowsWithValues;
    }
    bool gaveValue = false;
    for (qsizetype k = 0; k < cells.size(); ++k)
    {
        const std::optional<double> v = ReadNumber(cells[k]);
        if (state.timeColumn && k == 0)
        {
            state.x = v.value_or(0);
            if (!TimeFits(state.x))
            {
                return QStringLiteral("line %1: the time %2 is not a chart time")
                    .arg(lineNumber)
                    .arg(cells[k]);
            }
        }
        const bool gap = !v && cells[k].trimmed().isEmpty();
        if (!v && !gap)
        {
            continue;
        }
        if (k >= state.names.size())
        {
            if (!v)
            {
                continue; // an empty cell beyond the header (a trailing ",") is harmless
            }
            return QStringLiteral("line %1: cell %2 has a number but the header has %3 columns")
                .arg(lineNumber)
                .arg(k + 1)
                .arg(state.names.size());
        }
        if (state.columnChannels.empty())
        {
            for (const QString& name : std::as_const(state.names))
            {
                state.columnChannels.push_back(ChannelOf(state.chart, name));
            }
        }
        const int channel = state.columnChannels[static_cast<std::size_t>(k)];
        if (channel < 0)
        {
            continue;
        }
        state.chart.Data[static_cast<std::size_t>(channel)].emplace_back(state.x, v);
        gaveValue = gaveValue || v.has_value();
    }
    if (gaveValue)
    {
        ++state.rowsWithValues;
    }
    return {};
}

} // namespace

QString ChartFile::QuoteCell(const QString& cell)
{
    const QString text = OneLine(cell);
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')))
    {
        return text;
    }
    QString quoted = text;
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QStringList ChartFile::SplitCells(const QString& line)
{
    QStringList cells;
    QString cell;
    qsizetype i = 0;
    const qsizetype size = line.size();
    while (true)
    {
        cell.clear();
        if (i < size && line[i] == QLatin1Char('"'))
        {
            ++i;
            while (i < size)
            {
                if (line[i] == QLatin1Char('"'))
                {
                    if (i + 1 < size && line[i + 1] == QLatin1Char('"'))
                    {
                        cell += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += line[i++];
            }
            // Text after the closing quote up to the next "," belongs to the cell.
            while (i < size && line[i] != QLatin1Char(','))
            {
                cell += line[i++];
            }
        }
        else
        {
            const qsizetype comma = line.indexOf(QLatin1Char(','), i);
            const qsizetype end = comma < 0 ? size : comma;
            cell = line.mid(i, end - i);
            i = end;
        }
        cells.append(cell);
        if (i >= size)
        {
            break;
        }
        ++i; // past the ","
    }
    return cells;
}

QStringList ChartFile::SplitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i)
    {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
        {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < size && text[i + 1] == QLatin1Char('\n'))
            {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < size)
    {
        lines.append(text.mid(start));
    }
    return lines;
}

QByteArray ChartFile::WriteCsv(const Header& header, const std::vector<Column>& columns)
{
    if (columns.empty() || columns.front().Points == nullptr)
    {
        return {};
    }
    QStringList chs;
    for (const std::optional<QString>& text : header.Chs)
    {
        chs.append(OneLine(text.value_or(QString())));
    }
    QString head;
    head += kCsvFirstLine + kLineEnd;
    head += kDescPrefix + QuoteCell(header.Desc.value_or(QString())) + kLineEnd;
    head += kFreqPrefix + QString::number(header.Freq) + QStringLiteral("Hz") + kLineEnd;
    head += kTimePrefix + header.SavedAt.toString(kSavedAtFormat) + kLineEnd;
    head += kChannelsPrefix + chs.join(QLatin1Char(';')) + kLineEnd;
    head += kLineEnd;
    head += kTimeHeader;
    for (const Column& column : columns)
    {
        head += QLatin1Char(',') + QuoteCell(column.Name);
    }
    head += kLineEnd;

    // The rows are ASCII apart from the infinity sign, so they are built as bytes and only
    // re-encoded when a non-ASCII character occurs.
    const std::deque<TimePoint>& reference = *columns.front().Points;
    std::string rows;
    rows.reserve(reference.size() * (12 + 12 * columns.size()));
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        rows += NumberText::Format(static_cast<double>(reference[i].Ticks) / kTicksPerSecond, "f4");
        for (const Column& column : columns)
        {
            rows += ',';
            if (column.Points == nullptr || i >= column.Points->size())
            {
                rows += '0';
            }
            else if (const auto& value = (*column.Points)[i].Value)
            {
                rows += NumberText::Format(*value, "0.#######");
            }
        }
        rows += "\r\n";
    }
    QByteArray bytes = Cp936Codec::Encode(head);
    bool ascii = true;
    for (const char c : rows)
    {
        if (static_cast<unsigned char>(c) >= 0x80)
        {
            ascii = false;
            break;
        }
    }
    if (ascii)
    {
        bytes.append(rows.data(), static_cast<qsizetype>(rows.size()));
    }
    else
    {
        bytes.append(Cp936Codec::Encode(QString::fromStdString(rows)));
    }
    return bytes;
}

ChartFile::ReadResult ChartFile::ReadCsv(const QByteArray& bytes)
{
    const QStringList lines = SplitLines(Cp936Codec::Decode(bytes));
    if (lines.isEmpty())
    {
        return Refuse(QStringLiteral("the chart file is empty"));
    }
    ReadResult result;
    Chart& chart = result.Value;
    chart.Channels.assign(kChannelCount, OSC_Channel());
    CsvState state(chart);
    int lineNumber = 0;
    for (const QString& line : lines)
    {
        ++lineNumber;
        if (!IsBlank(line))
        {
            if (line.startsWith(kFreqKey))
            {
                ReadFreqLine(line, chart);
            }
            else if (line.startsWith(kChannelsKey))
            {
                ReadChannelsLine(line, chart);
                state.columnChannels.clear();
            }
            const QStringList cells = IsConfigurationLine(line) ? QStringList() : SplitCells(line);
            if (cells.size() >= 2)
            {
                if (ReadNumber(cells[1]) || !chart.Data.empty())
                {
                    const QString error = ReadDataLine(cells, lineNumber, state);
                    if (!error.isEmpty())
                    {
                        return Refuse(error);
                    }
                }
                else
                {
                    chart.Data.assign(kChannelCount, OscChannel::DataList());
                    state.names = cells;
                    state.columnChannels.clear();
                    state.timeColumn = cells.front().contains(kTimeHeader);
                }
            }
        }
        if (lineNumber >= kMaxCsvLines)
        {
            if (lineNumber < lines.size())
            {
                result.Warnings.append(kMaxLinesWarning);
            }
            break;
        }
    }
    if (chart.Data.empty())
    {
        return Refuse(QStringLiteral("the chart file has no header line"));
    }
    if (state.timeColumn)
    {
        state.names.removeFirst();
    }
    for (qsizetype i = 0; i < kChannelCount && i < state.names.size(); ++i)
    {
        OSC_Channel& channel = chart.Channels[static_cast<std::size_t>(i)];
        if (channel.Name.isEmpty())
        {
            channel.Name = state.names[i];
        }
    }
    chart.MaxPoints = static_cast<int>(chart.Data.front().size());
    result.Ok = true;
    return result;
}

namespace {

// The lines of a file as views of its bytes, split like SplitLines. Code page 936 never uses CR,
// LF or "," inside a character, so lines and cells can be found before decoding, and a reader
// decodes only the lines it uses.
std::vector<QByteArrayView> ByteLines(const QByteArray& bytes)
{
    std::vector<QByteArrayView> lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i)
    {
        const char c = bytes[i];
        if (c == '\r' || c == '\n')
        {
            lines.emplace_back(bytes.constData() + start, i - start);
            if (c == '\r' && i + 1 < size && bytes[i + 1] == '\n')
            {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < size)
    {
        lines.emplace_back(bytes.constData() + start, size - start);
    }
    return lines;
}

// The DPlot reader's walk over the lines, curve by curve.
class DPlotReader
{
public:
    explicit DPlotReader(const QByteArray& bytes)
        : m_lines(ByteLines(bytes)),
          m_count(static_cast<int>(std::min<std::size_t>(m_lines.size(), INT_MAX)))
    {}

    ChartFile::ReadResult Read()
    {
        if (m_count < 4 || Line(0) != ChartFile::kDPlotFirstLine ||
            Line(1) != ChartFile::kDPlotSecondLine)
        {
            return Refuse(QStringLiteral("not a DPlot file: it must begin with the lines \"%1\" "
                                         "and \"%2\" and a curve count")
                              .arg(ChartFile::kDPlotFirstLine, ChartFile::kDPlotSecondLine));
        }
        const int curves = ReadInt(Line(2)).value_or(0);
        // Every curve takes at least its closing group; a count beyond the file's lines cannot
        // be met, and no list is made for it.
        if (curves <= 0 || curves > m_count)
        {
            return Refuse(QStringLiteral("line 3: %1 curves do not fit a file of %2 lines")
                              .arg(Line(2))
                              .arg(m_count));
        }
        m_result.Value.IsDPlot = true;
        m_n = ReadInt(Line(3)).value_or(0);
        m_countLine = 3;
        for (int c = 0; c < curves; ++c)
        {
            if (!ReadCurve(c))
            {
                return std::move(m_result);
            }
        }
        ChartFile::Chart& chart = m_result.Value;
        chart.MaxPoints = static_cast<int>(chart.Data.front().size());
        m_result.Ok = true;
        return std::move(m_result);
    }

private:
    QString Line(int index) const
    {
        return index < m_count ? Cp936Codec::Decode(m_lines[static_cast<std::size_t>(index)])
                               : QString();
    }

    bool Fail(const QString& error)
    {
        m_result = Refuse(error);
        return false;
    }

    // Reads curve c's points from m_position on, then its closing group. False when the file is
    // refused (m_result says why).
    bool ReadCurve(int c)
    {
        if (m_n < 0)
        {
            return Fail(QStringLiteral("line %1: the point count %2 of curve %3 is negative")
                            .arg(m_countLine + 1)
                            .arg(m_n)
                            .arg(c + 1));
        }
        if (m_n > m_count - m_position)
        {
            return Fail(QStringLiteral("curve %1: %2 points from line %3, but the file ends at "
                                       "line %4")
                            .arg(c + 1)
                            .arg(m_n)
                            .arg(m_position + 1)
                            .arg(m_count));
        }
        OscChannel::DataList list;
        int counted = 0; // lines that hold a point, kept or not
        for (int i = 0; i < m_n; ++i)
        {
            const int index = m_position + i;
            if (!m_lines[static_cast<std::size_t>(index)].contains(','))
            {
                continue;
            }
            ++counted;
            // Past the limit a line is only counted: it is never decoded nor kept.
            if (list.size() >= static_cast<std::size_t>(ChartFile::kMaxDPlotPoints))
            {
                continue;
            }
            const QStringList cells = Line(index).split(QLatin1Char(','));
            const double x = ReadNumber(cells[0]).value_or(0);
            if (!TimeFits(x))
            {
                return Fail(QStringLiteral("line %1: the time %2 is not a chart time")
                                .arg(index + 1)
                                .arg(cells[0]));
            }
            list.emplace_back(x, ReadNumber(cells[1]).value_or(0));
        }
        if (counted > ChartFile::kMaxDPlotPoints)
        {
            m_result.Warnings.append(ChartFile::kMaxLinesWarning +
                                     QStringLiteral(": 曲线 %1 共 %2 点, 后 %3 点未读")
                                         .arg(c + 1)
                                         .arg(counted)
                                         .arg(counted - ChartFile::kMaxDPlotPoints));
        }
        m_position += m_n;
        if (counted == m_n && !ReadClosingGroup(c))
        {
            return false;
        }
        m_result.Value.Data.push_back(std::move(list));
        return true;
    }

    // The group after a curve's points, read for the last curve too: " 1    0", the curve's
    // name, one ignored line and the next curve's point count.
    bool ReadClosingGroup(int c)
    {
        if (m_position >= m_count)
        {
            return Fail(QStringLiteral("curve %1: the file ends after its points, without the "
                                       "closing lines")
                            .arg(c + 1));
        }
        if (Line(m_position) != ChartFile::kDPlotCurveEnd)
        {
            return true;
        }
        if (m_count - m_position < 4)
        {
            return Fail(QStringLiteral("curve %1: the closing group from line %2 is cut off")
                            .arg(c + 1)
                            .arg(m_position + 1));
        }
        m_result.Value.Names.push_back(Line(m_position + 1));
        m_countLine = m_position + 3;
        m_n = ReadInt(Line(m_countLine)).value_or(0);
        m_position += 4;
        return true;
    }

    std::vector<QByteArrayView> m_lines;
    int m_count;
    int m_position = 4;
    int m_n = 0;         // the point count of the curve being read
    int m_countLine = 0; // the line that gave it, counted from 0
    ChartFile::ReadResult m_result;
};

} // namespace

ChartFile::ReadResult ChartFile::ReadDPlot(const QByteArray& bytes)
{
    return DPlotReader(bytes).Read();
}

std::optional<ChartFile::Kind> ChartFile::KindOf(const QString& path, const QByteArray& bytes)
{
    // The first line as UTF-8, or as the UTF-16 that a byte-order mark announces.
    QString text;
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
    {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                            : QStringConverter::Utf16BE);
        text = decoder.decode(bytes.first(std::min<qsizetype>(bytes.size(), 256)));
    }
    else
    {
        QByteArrayView view(bytes);
        if (view.startsWith("\xEF\xBB\xBF"))
        {
            view = view.sliced(3);
        }
        text = QString::fromUtf8(view.first(std::min<qsizetype>(view.size(), 256)));
    }
    const QStringList lines = SplitLines(text);
    const QString first = lines.isEmpty() ? QString() : lines.front();
    if (first == kDPlotFirstLine && path.endsWith(QStringLiteral(".grf"), Qt::CaseInsensitive))
    {
        return Kind::DPlot;
    }
    if (path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
    {
        return Kind::Csv;
    }
    return std::nullopt;
}
