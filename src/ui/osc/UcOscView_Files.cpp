// UcOscView: chart files and the continuous recording: the folders the dialogs start in, the
// suggested names, opening and saving a chart file, and arming and following a recording.

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Global.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"
#include "ui/osc/OscProgressRing.h"
#include "ui/osc/UcOscView.h"
#include "ui/tools/Toast.h"
#include "ui_UcOscView.h"

namespace {
const QString kOpenFailedTitle = QStringLiteral("打开图表数据失败!");
const QString kTracingText = QStringLiteral("示波器运行中");

// Seconds-per-minute and the saturating conversion of the recording's length.
std::int64_t DurationMs(double minutes)
{
    const double ms = minutes * 60000.0;
    // NaN has to be caught first: std::clamp would hand it through, and converting it to an
    // integer is undefined behaviour.
    if (std::isnan(ms))
    {
        return 0;
    }
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    // The fraction of a millisecond is cut toward zero, then the value is held to the 32-bit range
    // although the result is 64-bit. 1.5 minutes gives 90000; 100000 minutes would be 6000000000
    // ms and becomes 2147483647, just under 35792 minutes.
    return static_cast<std::int64_t>(std::clamp(std::trunc(ms), kMin, kMax));
}
} // namespace

// ---- Chart files ----

QString UcOscView::StartFolder(const QString& name) const
{
    const QString exeDir = QCoreApplication::applicationDirPath();
    const std::optional<QString> stored = Global::ReadSettingText(kPathSection, name, exeDir);
    if (!stored || stored->isEmpty())
    {
        return exeDir;
    }
    // The dialogs' handlers store the path of a chosen file, so its parent folder is used, even
    // when the file itself has since been deleted. With D:\data\run.csv stored, the dialog starts
    // in D:/data; if that folder is gone too, it starts beside the executable.
    const QFileInfo info(*stored);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return QDir(folder).exists() ? folder : exeDir;
}

QString UcOscView::SuggestedSaveName(const QDateTime& when) const
{
    if (!m_openedPath.isEmpty() && QFileInfo::exists(m_openedPath))
    {
        // Only the last suffix is dropped, so run.a.grf suggests run.a_1.csv. The suffix is fixed
        // because saving offers csv alone, while opening also takes grf.
        return QFileInfo(m_openedPath).completeBaseName() + QStringLiteral("_1.csv");
    }
    // The recording's name strips the drive's model text of path separators; the chart file
    // differs only in its prefix.
    static const QString kRecordPrefix = QStringLiteral("OscRecord_");
    // mid() cuts by length without comparing, so kRecordPrefix must stay as long as the prefix
    // that RecordParam::SuggestedFileName puts in front: ten characters go and OSC_ takes their
    // place.
    return QStringLiteral("OSC_") +
           RecordParam::SuggestedFileName(m_driver.Data.MotorStatus.ModelText(), when)
               .mid(kRecordPrefix.size());
}

void UcOscView::ButtonOpen_Click()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open Chart file"),
                                                      StartFolder(kDataPathName),
                                                      QStringLiteral("Chart Files (*.csv *.grf)"));
    if (path.isEmpty())
    {
        return;
    }
    // Stored before loading, so the next dialog starts in this folder even when the file turns out
    // to be unreadable.
    Global::SaveSettingText(kPathSection, kDataPathName, QDir::toNativeSeparators(path));
    Open(path);
}

bool UcOscView::Open(const QString& path)
{
    if (m_driver.IsTrace())
    {
        // Live points would be mixed into the file's channels.
        ShowInfo(kTracingText);
        return false;
    }
    const OscPlotViewModel::FileResult result = m_plotModel->Load(path);
    const bool loaded = result.Ok && result.Config;
    if (loaded)
    {
        // Until the next start clears it, this flag makes ButtonStart_Click keep the file's
        // configuration instead of loading a slot.
        m_chartOpened = true;
        m_openedPath = path;
        m_slotNumber = kOpenedSlot;
        m_oscConfig = result.Config;
        if (m_oscConfig->Number() != kOpenedSlot)
        {
            m_oscConfig->SetNumber(kOpenedSlot);
        }
        // Needs m_oscConfig already replaced, since it reads the channels from there. With true,
        // names and axes come from the file's own channel entries; binding to the drive's
        // parameters waits until a start.
        UpdateChannelDesc(true);
        ResetAxes();
        m_plotModel->ZoomReset();
        Refresh();
    }
    else
    {
        ShowNotify(this, kOpenFailedTitle, result.Error.isEmpty() ? path : result.Error,
                   NotificationType::Error);
    }
    // After a failed load this can still be the path of a chart opened earlier, because the
    // failure branch leaves m_chartOpened and m_openedPath as they were.
    ShowInfo(m_chartOpened ? m_openedPath : QString());
    ShowState();
    return loaded;
}

void UcOscView::ButtonSave_Click()
{
    QFileDialog dialog(this, QStringLiteral("Save Chart file"), StartFolder(kDataPathName),
                       QStringLiteral("Chart Files (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(SuggestedSaveName(QDateTime::currentDateTime()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    {
        return;
    }
    SaveTo(dialog.selectedFiles().constFirst());
}

bool UcOscView::SaveTo(const QString& path)
{
    // The channel line is written from the channel texts, which only a stored configuration has
    // filled; without it the file's columns would name no channel and reload without points.
    m_oscConfig->StoreChannelTexts();
    const OscPlotViewModel::FileResult result = m_plotModel->Save(path, m_oscConfig.get());
    if (result.Ok)
    {
        // Only a successful save moves the folder in which the next dialog starts.
        Global::SaveSettingText(kPathSection, kDataPathName, QDir::toNativeSeparators(path));
    }
    const QString title = QStringLiteral("导出示波器数据") +
                          (result.Ok ? QStringLiteral("成功!") : QStringLiteral("失败!"));
    ShowNotify(this, title, path,
               result.Ok ? NotificationType::Information : NotificationType::Error);
    return result.Ok;
}

// ---- Continuous recording ----

void UcOscView::CheckBoxRecord_Click()
{
    RecordParam& record = m_plotModel->Record;
    if (!ui->chkRecord->isChecked())
    {
        if (record.Running())
        {
            record.EndEarly();
            ShowInfo(record.FilePath() + QStringLiteral(", 记录结束!"));
        }
        ShowState();
        return;
    }
    QString suggested = SuggestedSaveName(QDateTime::currentDateTime());
    // The same test as in SuggestedSaveName, negated: an opened file that still exists keeps its
    // _1 name, otherwise the recording's own prefix replaces OSC_.
    if (m_openedPath.isEmpty() || !QFileInfo::exists(m_openedPath))
    {
        suggested = RecordParam::SuggestedFileName(m_driver.Data.MotorStatus.ModelText(),
                                                   QDateTime::currentDateTime());
    }
    QFileDialog dialog(this, QStringLiteral("Save Chart file"), StartFolder(kRecordPathName),
                       QStringLiteral("OSC Record Files (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    {
        // The click has already ticked the box, so a cancelled dialog must untick it, or it would
        // show a recording that was never prepared.
        ui->chkRecord->setChecked(false);
        return;
    }
    ArmRecording(dialog.selectedFiles().constFirst());
}

void UcOscView::ArmRecording(const QString& path)
{
    // Text that does not parse counts as 0 minutes and so gives a length of 0 ms.
    const double minutes =
        NumberText::ParseDouble(ui->txbRecMin->text().toStdString()).value_or(0.0);
    // No timer is started here. MON_OnTraceUpdate starts m_recordTimer at the first fast update
    // that finds the record armed, so the progress ring waits for samples.
    m_plotModel->Record.Prepare(path, QString(), m_oscConfig->Freq(), DurationMs(minutes));
    Global::SaveSettingText(kPathSection, kRecordPathName, QDir::toNativeSeparators(path));
    ShowInfo(path + QStringLiteral(" ..."));
    ShowState();
}

void UcOscView::RecordTimer_Tick()
{
    if (!ui->chkRecord->isChecked())
    {
        return;
    }
    RecordParam& record = m_plotModel->Record;
    if (!record.Running())
    {
        // Reached once the record has stopped running while the box is still ticked: the ring is
        // closed with 0 minutes left, and the box is released for the next recording.
        m_recordTimer->stop();
        ui->arcWait->SetSweep(360);
        ui->arcWait->SetText(QStringLiteral("0"));
        ui->chkRecord->setChecked(false);
        // Disarmed too, or the slower redraw of a recording would stay for good.
        record.SetArmed(false);
        ShowState();
        return;
    }
    const double progress = record.Progress();
    ui->arcWait->SetSweep(progress * 360);
    // The ring shows the elapsed share, the text the minutes left. For 600000 ms at progress 0.25
    // the sweep is 90 degrees and the text 7.5.
    const double minutesLeft = static_cast<double>(record.Duration()) * (1 - progress) / 60000.0;
    ui->arcWait->SetText(QString::fromStdString(NumberText::Format(minutesLeft, "f1")));
}
