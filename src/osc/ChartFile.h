#pragma once

#include "osc/OSC_Channel.h"
#include "osc/OscChannel.h"
#include "osc/OscChartState.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>
#include <vector>

// The chart files of the oscilloscope: the csv form the chart model writes and reads back, and
// DPlot text files (".grf"), which it only reads. Every file is code page 936 text with CR LF
// line ends; numbers are written and read in the fixed format of NumberText ("." decimal)
// whatever the system locale.
//
// The readers and the writer work on bytes and plain values and return a result with an error
// text and warnings; they show nothing and log nothing. The chart model (OscPlotViewModel's
// Save and Load) does the file access, logs and adopts a chart only when it read completely.
// Pure functions: any thread.
class ChartFile
{
public:
    ChartFile() = delete;

    static constexpr int kChannelCount = 8;
    // Lines of a csv chart read at most (blank lines count); the rest of the file is left out.
    static constexpr int kMaxCsvLines = 100000;
    // Points of one DPlot curve read at most; the rest are counted and left out with a warning.
    static constexpr int kMaxDPlotPoints = kMaxCsvLines;
    // Larger files are refused before they are read.
    static constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;

    // First lines and prefixes of the two forms.
    static const QString kCsvFirstLine;    // "OSC_Data"
    static const QString kDescPrefix;      // "配置描述: "
    static const QString kFreqPrefix;      // "采样频率: "
    static const QString kTimePrefix;      // "保存时间: "
    static const QString kChannelsPrefix;  // "通道配置: "
    static const QString kTimeHeader;      // "Time(sec)"
    static const QString kDPlotFirstLine;  // "DPLOT v1.6"
    static const QString kDPlotSecondLine; // "data"
    static const QString kDPlotCurveEnd;   // " 1    0"
    static const QString kMaxLinesWarning; // "曲线数据最多支持100000点"

    // One named channel to write: its name and its points, oldest first.
    struct Column
    {
        QString Name;
        const std::deque<TimePoint>* Points = nullptr;
    };

    // What the configuration lines of a csv chart carry.
    struct Header
    {
        std::optional<QString> Desc;
        int Freq = 100;
        // The channel texts Name|YAxes|LineColor, joined by ";" (null entries write nothing).
        std::vector<std::optional<QString>> Chs;
        QDateTime SavedAt;
    };

    // A chart read from a file, ready for OscPlotViewModel::InitSeries.
    struct Chart
    {
        std::vector<OscChannel::DataList> Data;
        // csv: the eight channels for InitSeries (names, axes, colours from the channel line and
        // the header); empty for DPlot.
        std::vector<OSC_Channel> Channels;
        // DPlot: the curve names, in the order they were found; empty for csv.
        std::vector<QString> Names;
        // Points each channel keeps: the point count of the first list.
        int MaxPoints = 0;
        // csv: the sample rate and the entries of the channel line (at most eight, as read).
        int Freq = 100;
        std::vector<QString> ChannelEntries;
        bool IsDPlot = false;
    };

    struct ReadResult
    {
        bool Ok = false;
        QString Error; // why the file was refused (Ok false)
        QStringList Warnings;
        Chart Value;
    };

    // The whole csv text of a chart, encoded in code page 936, every line ending in CR LF.
    // columns are the named channels in channel order; the first is the reference channel
    // whose points give the rows. Empty columns: an empty array.
    static QByteArray WriteCsv(const Header& header, const std::vector<Column>& columns);

    // The csv form. Lines beginning with a configuration prefix never count as header or data,
    // so a description or a channel name with "," reads back.
    static ReadResult ReadCsv(const QByteArray& bytes);
    // A DPlot text file.
    static ReadResult ReadDPlot(const QByteArray& bytes);

    // Which reader a file needs: by its first line (UTF-8, a byte-order mark honoured) and its
    // extension. Nothing when it is neither a ".grf" with the DPlot first line nor a ".csv".
    enum class Kind
    {
        Csv,
        DPlot
    };
    static std::optional<Kind> KindOf(const QString& path, const QByteArray& bytes);

    // Splits a csv line at ",": a cell that begins with '"' runs to its closing quote, and a
    // doubled quote inside it is one quote. Unquoted cells are taken as they stand.
    static QStringList SplitCells(const QString& line);
    // A cell as WriteCsv writes it: a line break becomes a blank (the readers go by lines), then
    // the cell is quoted when it holds "," or '"'.
    static QString QuoteCell(const QString& cell);

    // The lines of a text as a line reader gives them: split at CR LF, LF or CR, with no
    // empty last line for a final line end.
    static QStringList SplitLines(const QString& text);
};
