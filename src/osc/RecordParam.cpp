#include "osc/RecordParam.h"

#include "core/Cp936Codec.h"
#include "core/FileNamePart.h"
#include "core/FileReplace.h"
#include "core/Global.h"
#include "core/NumberText.h"
#include "core/TickMs.h"
#include "records/Motor_Parameter.h"

#include <QFile>
#include <QFileInfo>

#include <string>

const QString RecordParam::kFirstLine = QStringLiteral("Vantriq OSC_Record V1.0");

namespace {
const QString kSource = QStringLiteral("RecordData");
const QString kLineEnd = QStringLiteral("\r\n");

void AppendEncoded(QByteArray& out, const std::string& text)
{
    for (const char c : text)
    {
        if (static_cast<unsigned char>(c) >= 0x80)
        {
            out.append(Cp936Codec::Encode(QString::fromStdString(text)));
            return;
        }
    }
    out.append(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

RecordParam::RecordParam(TickSource tick)
    : m_tick(tick ? std::move(tick)
                  : TickSource([] { return static_cast<std::int64_t>(TickMs()); }))
{
    m_buffer.reserve(kBufferBytes);
}

RecordParam::~RecordParam()
{
    Flush();
}

void RecordParam::Prepare(const QString& filePath, const QString& flowText, int freq,
                          std::int64_t durationMs)
{
    std::lock_guard lock(m_mutex);
    if (!m_buffer.isEmpty())
    {
        AppendBuffer();
    }
    m_buffer.clear();
    m_bufferedRows = 0;
    m_header.clear();
    m_filePath = filePath;
    m_flowText = flowText;
    m_freq = freq;
    m_duration.store(durationMs);
    m_startTick.store(0);
    m_progress.store(0);
    m_rowCount.store(0);
    m_droppedRows.store(0);
    m_failing = false;
    m_running.store(false);
    m_armed.store(true);
}

bool RecordParam::Flush()
{
    std::lock_guard lock(m_mutex);
    return m_buffer.isEmpty() || AppendBuffer();
}

void RecordParam::EndEarly()
{
    m_startTick.store(m_tick() - m_duration.load());
    Flush();
}

QString RecordParam::FilePath() const
{
    std::lock_guard lock(m_mutex);
    return m_filePath;
}

QString RecordParam::FlowText() const
{
    std::lock_guard lock(m_mutex);
    return m_flowText;
}

int RecordParam::Freq() const
{
    std::lock_guard lock(m_mutex);
    return m_freq;
}

int RecordParam::BufferedRows() const
{
    std::lock_guard lock(m_mutex);
    return m_bufferedRows;
}

void RecordParam::Fail(const QString& text)
{
    // One log line per run of failures: a lost disk would otherwise log every sample.
    if (!m_failing)
    {
        Global::LogInfo(text, kSource);
    }
    m_failing = true;
}

bool RecordParam::WriteHeader(const QString& path, const ParamList& parameters)
{
    QString header = kFirstLine + kLineEnd;
    header += QStringLiteral(";Sample Freq: ") + QString::number(m_freq) + QStringLiteral("Hz") +
              kLineEnd;
    header += QStringLiteral(";Data Flow: ") + m_flowText + kLineEnd;
    header += kLineEnd;
    header += QStringLiteral("Time(sec)");
    for (const auto& parameter : parameters)
    {
        header += QLatin1Char(',') + (parameter ? parameter->Name() : QString());
    }
    header += kLineEnd;

    const QByteArray bytes = Cp936Codec::Encode(header);
    QString error;
    if (!FileReplace::Write(path, bytes, FileReplace::Existing::Replace, error))
    {
        Fail(QStringLiteral("cannot start the recording: %1").arg(error));
        return false;
    }
    m_header = bytes;
    return true;
}

bool RecordParam::AppendBuffer()
{
    QFile file(m_filePath);
    // Unbuffered: a write the disk refuses fails here, and no refused bytes wait in a buffer to
    // reach the file at close, after the cut below.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
    {
        Fail(QStringLiteral("cannot write to the recording %1: %2")
                 .arg(m_filePath, file.errorString()));
        return false;
    }
    const qint64 before = file.size();
    // A file that went away during the recording gets its header back before the rows.
    const QByteArray head = before == 0 ? m_header : QByteArray();
    if (file.write(head) != head.size() || file.write(m_buffer) != m_buffer.size() || !file.flush())
    {
        // The rows stay buffered for the next attempt; a part of the batch that did reach the
        // file is cut off again so that no row appears twice.
        Fail(QStringLiteral("cannot write to the recording %1: %2")
                 .arg(m_filePath, file.errorString()));
        file.resize(before);
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
    {
        Fail(QStringLiteral("cannot write to the recording %1: %2")
                 .arg(m_filePath, file.errorString()));
        file.resize(before);
        return false;
    }
    m_buffer.clear();
    m_bufferedRows = 0;
    m_failing = false;
    return true;
}

void RecordParam::RecordData(const ParamList* parameters, double timeMs,
                             const std::vector<double>* values)
{
    if (parameters == nullptr || parameters->empty() || values == nullptr ||
        values->size() != parameters->size())
    {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_filePath.isEmpty())
    {
        return;
    }
    // The first row starts the recording; a file that went away meanwhile gets a new header,
    // and the recording keeps its clock and its buffered rows.
    const bool first = m_rowCount.load() == 0;
    if (first || !QFileInfo::exists(m_filePath))
    {
        if (!WriteHeader(m_filePath, *parameters))
        {
            return;
        }
        if (first)
        {
            m_startTick.store(m_tick());
        }
    }
    if (m_buffer.size() >= kMaxBufferBytes)
    {
        m_droppedRows.fetch_add(1);
        Fail(
            QStringLiteral("the recording buffer of %1 is full; rows are dropped").arg(m_filePath));
        return;
    }
    std::string row = NumberText::Format(timeMs / 1000.0, "f4");
    for (const double value : *values)
    {
        row += ',';
        row += NumberText::Format(value, "0.#######");
    }
    row += "\r\n";
    const int rowCount = m_rowCount.fetch_add(1) + 1;
    AppendEncoded(m_buffer, row);
    ++m_bufferedRows;

    const std::int64_t elapsed = m_tick() - m_startTick.load();
    const std::int64_t duration = m_duration.load();
    m_progress.store(duration > 0 ? static_cast<double>(elapsed) / static_cast<double>(duration)
                                  : 1.0);
    if (rowCount % kBatchRows == 0 || elapsed >= duration)
    {
        AppendBuffer();
    }
}

QString RecordParam::SuggestedFileName(const QString& modelText, const QDateTime& when)
{
    return QStringLiteral("OscRecord_") + FileNamePart(modelText) + QLatin1Char('_') +
           when.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".csv");
}
