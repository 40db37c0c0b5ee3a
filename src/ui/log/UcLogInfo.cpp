#include "ui/log/UcLogInfo.h"

#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>

#include "core/Global.h"
#include "core/LogLineList.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "ui/binding/Bind.h"
#include "ui/log/CommLogModel.h"
#include "ui/styles/Theme.h"
#include "ui_UcLogInfo.h"

namespace {
const QString kSaveSource = QStringLiteral("ButtonSave_Click");
constexpr int kLogFontPx = 12;

// "Cascadia Code" or its open substitute; Chinese falls back to the CJK face.
QFont LogFont()
{
    return Theme::FormFont(QStringLiteral("Cascadia Code"), kLogFontPx);
}
} // namespace

UcLogInfo::UcLogInfo(Motor_Driver& driver, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::UcLogInfo>()), m_driver(driver),
      m_commModel(new CommLogModel(&m_driver.LogList(), this))
{
    ui->setupUi(this);
    ui->lsbApp->setFont(LogFont());
    ui->lsbApp->setModel(&Global::LogLines());
    ui->dtgComm->setFont(LogFont());
    ui->dtgComm->setModel(m_commModel);
    Theme::SetControlTheme(ui->dtgComm, QStringLiteral("themeDataGridColumnHeader"));
    Theme::SetControlTheme(ui->dtgComm, QStringLiteral("themeDataGridCell"));
    QHeaderView* header = ui->dtgComm->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSortIndicatorShown(false);
    header->resizeSection(CommLogModel::ColumnNum, 60);
    header->resizeSection(CommLogModel::ColumnTime, 260);
    // Fixed row heights keep a 50 000-line log cheap to scroll.
    ui->dtgComm->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->dtgComm->verticalHeader()->setDefaultSectionSize(QFontMetrics(LogFont()).height() + 4);

    ui->tabMain->setCurrentIndex(kStartTab);
    SetupConnections();
}

UcLogInfo::~UcLogInfo() = default;

void UcLogInfo::SetupConnections()
{
    connect(ui->btnClear, &QPushButton::clicked, this, &UcLogInfo::ButtonClear_Click);
    connect(ui->btnSave, &QPushButton::clicked, this, &UcLogInfo::ButtonSave_Click);
    // Two-way: a click writes the switch, and a change on any thread (queued to the UI thread)
    // sets the box.
    Binding::BindChecked(ui->chkLogDetail,
                         Binding::From(&m_driver, VANTRIQ_PROPERTY(Motor_Driver, LogDetail)));
    Binding::BindChecked(ui->chkLogCmdPack,
                         Binding::From(&m_driver, VANTRIQ_PROPERTY(Motor_Driver, LogCmdPack)));
}

void UcLogInfo::ButtonClear_Click()
{
    QWidget* current = ui->tabMain->currentWidget();
    if (current == ui->tbiApp)
    {
        Global::LogLines().Clear();
    }
    else if (current == ui->tbiComm)
    {
        m_driver.LogClear();
    }
}

QString UcLogInfo::GeneralDateTime(const QDateTime& time)
{
    // One fixed form, the general date and time the tool's users' (Chinese) systems write, so a
    // data log reads the same whatever locale the machine runs: a four-digit year, never one
    // that depends on the locale's short date.
    return time.toString(QStringLiteral("yyyy/M/d H:mm:ss"));
}

QString UcLogInfo::DataLogLine(const XString& line)
{
    return line.Desc + QStringLiteral("    ") + GeneralDateTime(line.Time) + QLatin1Char(' ') +
           QString::fromStdString(NumberText::RoundTrip(line.DeltaTime)) + QStringLiteral("     ") +
           line.Text;
}

void UcLogInfo::ButtonSave_Click()
{
    const CommLogList& list = m_driver.LogList();
    const int count = list.Count();
    Global::LogInfo(QStringLiteral("保存数据日志文件：") + QString::number(count) +
                        QStringLiteral(" 条日志"),
                    kSaveSource);
    // Each line is appended on its own, so a line that fails (reported by LogSave in the
    // application log) leaves the others to be tried.
    for (int row = 0; row < count; ++row)
    {
        Global::LogSave(DataLogLine(list.At(row)), kDataLogSuffix);
    }
    Global::LogSave(QStringLiteral("---- end ---- ") +
                        Global::Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                    kDataLogSuffix);
}
