#include "ui/ota/OtaEth.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "bus/Ethercat.h"
#include "core/ExFunc.h"
#include "core/Global.h"
#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/RunRegistry.h"
#include "ui/tools/OffUiTask.h"
#include "ui/tools/SlaveTree.h"
#include "ui_OtaEth.h"

namespace {
// Waits in slices this long, so a page that goes away ends its run promptly.
constexpr int kSliceMs = 20;

// Keeps the driver's firmware-download flag set until Clear or the guard's end.
class DownloadFlag
{
public:
    explicit DownloadFlag(std::atomic<bool>& flag) : m_flag(&flag) { flag.store(true); }
    ~DownloadFlag() { Clear(); }
    DownloadFlag(const DownloadFlag&) = delete;
    DownloadFlag& operator=(const DownloadFlag&) = delete;

    void Clear()
    {
        if (m_flag != nullptr)
        {
            m_flag->store(false);
            m_flag = nullptr;
        }
    }

private:
    std::atomic<bool>* m_flag;
};

// Sleeps [in] ms milliseconds unless [in] stop is raised or an emergency stop comes after
// [in] token was taken; false when either came (at once when it already had).
bool PauseUnlessStopped(int ms, const std::atomic<bool>& stop, const StopToken& token)
{
    const std::uint64_t end = TickMs() + static_cast<std::uint64_t>(std::max(ms, 0));
    for (std::uint64_t now = TickMs(); now < end; now = TickMs())
    {
        if (stop.load() || token.Stopped())
        {
            return false;
        }
        const auto slice = std::min<std::uint64_t>(kSliceMs, end - now);
        // Wakes at once on an emergency stop.
        token.Pause(static_cast<int>(slice));
    }
    return !stop.load() && !token.Stopped();
}

QString ResultLine(int slave, int result)
{
    return QStringLiteral("slave%1%2%3")
        .arg(slave)
        .arg(result == 1 ? QStringLiteral("升级成功！code:") : QStringLiteral("升级失败！code:"))
        .arg(result);
}
} // namespace

// What one run needs, copied at Start; the flag guard is the run's.
struct OtaEth::Run
{
    explicit Run(std::atomic<bool>& flag) : Flag(flag) {}

    QSemaphore* Lock = nullptr;
    QList<int> Slaves;
    QString Adapter;
    QString Path;
    QString Name;
    int Password = 0;
    Pauses Waits;
    Download Call;
    DownloadFlag Flag;
    // The stop generation when Start was clicked, and the emergency stops waiting for the bus.
    StopToken Token;
    const std::atomic<int>* AbortRequests = nullptr;
};

OtaEth::OtaEth(Motor_Driver& driver, FilePicker picker, PromptAsker prompt, Pauses pauses,
               Download download, QWidget* parent)
    : OtaPage(driver, std::move(picker), parent), ui(std::make_unique<Ui::OtaEth>()),
      m_prompt(prompt ? std::move(prompt) : SystemPromptAsker()), m_pauses(pauses),
      m_download(download ? std::move(download) : Download(&Ethercat::firmware_update))
{
    RunRegistry<OtaEth>::Add(this);
    ui->setupUi(this);
    Bar().Maximum = 100;
    Attach({ui->progress, ui->txbFilePath, ui->btnBrowse, ui->btnStart, ui->txbInfo}, false);
    // The log follows its newest line: whenever its text grows past the view, the view goes to
    // its end, so a run's verdict is in sight when the run ends.
    QScrollBar* logBar = ui->scvInfo->verticalScrollBar();
    connect(logBar, &QScrollBar::rangeChanged, this,
            [logBar](int /*min*/, int max) { logBar->setValue(max); });
    connect(ui->slaveTree, &SlaveTree::NodeTicked, this,
            [this](int slave, bool ticked) { SlaveTree::ApplyTick(m_selection, slave, ticked); });
    ui->slaveTree->Init(driver);
    connect(ui->btnStart, &QPushButton::clicked, this, &OtaEth::ButtonStart_ClickEth);
}

OtaEth::~OtaEth()
{
    RunRegistry<OtaEth>::Remove(this);
    // The run's task posts to this page: it ends before the page goes.
    StopRun();
    JoinRun();
}

void OtaEth::StopRun()
{
    m_stop.store(true);
}

void OtaEth::JoinRun()
{
    m_task.waitForFinished();
    handover_detail::Acquire();
}

void OtaEth::StopAndJoinAll()
{
    RunRegistry<OtaEth>::StopAndJoinAll(&OtaEth::StopRun, &OtaEth::JoinRun);
}

std::optional<int> OtaEth::FoePassword()
{
    const std::optional<QString> text =
        Global::ReadSettingText(kPasswordSection, kPasswordName, QString::number(kDefaultPassword));
    if (!text)
    {
        return std::nullopt;
    }
    const std::string utf8 = text->toStdString();
    return ExFunc::StringToObject<std::int32_t>(std::string_view(utf8));
}

void OtaEth::TakeFile(const QString& path)
{
    // The file is not read: the library gets its path and name.
    m_fullPath = path;
    m_fileName = QFileInfo(path).fileName();
    Queue([this, path] {
        Bar().Maximum = 100;
        Bar().SetColours(OtaBarLook::kGrey, OtaBarLook::kGreen);
        SetPath(path);
        AppendInfo(kLoadedText + path);
    });
}

void OtaEth::ButtonStart_ClickEth()
{
    if (Running() || m_stop.load())
    {
        // A second click that came before the buttons showed as disabled, or the tool quits.
        return;
    }
    if (m_selection.isEmpty())
    {
        m_prompt(this,
                 {kPromptTitle, kNoSlaveText, kNoSlaveRemark, WinPrompt::Buttons::OK,
                  WinPrompt::ShowIcon::Warning},
                 [](WinPrompt::Result) {});
        return;
    }
    const std::optional<int> password = FoePassword();
    if (!password)
    {
        // Said before any download; the text itself is a secret and is not logged.
        Global::LogInfo(kBadPasswordText, QStringLiteral("ButtonStart_ClickEth"));
        m_prompt(this,
                 {kPromptTitle, kBadPasswordText, kBadPasswordRemark, WinPrompt::Buttons::OK,
                  WinPrompt::ShowIcon::Error},
                 [](WinPrompt::Result) {});
        return;
    }
    auto run = std::make_shared<Run>(m_driver.EthFirmwareDownload);
    run->Lock = &m_driver.EthLock;
    run->Slaves = m_selection;
    run->Adapter = m_driver.EthAdapterName.Get();
    run->Path = m_fullPath;
    run->Name = m_fileName;
    run->Password = *password;
    run->Waits = m_pauses;
    run->Call = m_download;
    // Taken at the click: from an emergency stop on, no download starts.
    run->Token = m_driver.Stops.Take();
    run->AbortRequests = &m_driver.EthAbortRequests;
    // Both buttons at once: a second Start cannot begin a second run.
    SetRunning(true);
    Bar().Busy = true;
    ShowState();
    m_task = RunOffUi([this, run] { RunDownloads(this, run); });
}

void OtaEth::RunDownloads(OtaEth* page, const std::shared_ptr<Run>& run)
{
    const std::atomic<bool>& stop = page->m_stop;
    const StopToken& token = run->Token;
    // Given back on every way out, also before a page that stopped the run is gone.
    const auto clearFlag = qScopeGuard([&run] { run->Flag.Clear(); });
    if (!PauseUnlessStopped(run->Waits.StartMs, stop, token))
    {
        if (!stop.load())
        {
            page->Stopped(run->Slaves);
        }
        return;
    }
    EthLockGuard lock(*run->Lock, 0);
    // Waits for the bus until it is held, the page goes or an emergency stop comes; false
    // unless held.
    const auto acquire = [&] {
        page->m_waitingForBus.store(true);
        while (!lock.Owns() && !stop.load() && !token.Stopped())
        {
            lock.TryAcquire(EthLockGuard::kStopSliceMs);
        }
        page->m_waitingForBus.store(false);
        if (stop.load() || token.Stopped())
        {
            lock.Release();
        }
        return lock.Owns();
    };
    if (!acquire())
    {
        if (!stop.load())
        {
            page->Stopped(run->Slaves);
        }
        return;
    }
    int last = 0;
    // The verdict is the run's: one slave left on its old firmware is a failed update, whichever
    // place it had in the order.
    bool allSucceeded = true;
    for (qsizetype i = 0; i < run->Slaves.size(); ++i)
    {
        const int slave = run->Slaves.at(i);
        // An emergency stop waits for the bus: it gets it between two slaves.
        if (run->AbortRequests != nullptr && run->AbortRequests->load() > 0 && !token.Stopped())
        {
            lock.Release();
            // The stop withdraws its request once it holds the bus: only then is it asked for
            // again, so the stop is not overtaken.
            while (run->AbortRequests->load() > 0 && !stop.load() && !token.Stopped())
            {
                token.Pause(EthLockGuard::kStopSliceMs);
            }
            if (!acquire() && stop.load())
            {
                return;
            }
        }
        if (stop.load())
        {
            return;
        }
        if (token.Stopped())
        {
            // Given back before the lines are queued: the stop's writes go out now.
            lock.Release();
            page->Stopped(run->Slaves.mid(i));
            return;
        }
        page->AppendLater(QStringLiteral("slave%1升级中...").arg(slave));
        if (!PauseUnlessStopped(run->Waits.SlaveMs, stop, token))
        {
            if (!stop.load())
            {
                lock.Release();
                page->Stopped(run->Slaves.mid(i));
            }
            return;
        }
        // The download itself cannot be broken off: a stop that comes meanwhile waits for it.
        try
        {
            last = run->Call(lock, run->Adapter, slave, run->Path, run->Password, run->Name);
        }
        catch (const std::exception& e)
        {
            last = kThrownCode;
            Global::LogInfo(QStringLiteral("slave%1固件下载异常: %2")
                                .arg(QString::number(slave), QString::fromLocal8Bit(e.what())),
                            kSource);
        }
        catch (...)
        {
            last = kThrownCode;
            Global::LogInfo(QStringLiteral("slave%1固件下载异常").arg(slave), kSource);
        }
        run->Flag.Clear();
        const int result = last;
        allSucceeded = allSucceeded && result == 1;
        page->Queue([page, result] { page->m_lastResult = result; });
        page->AppendLater(ResultLine(slave, result));
    }
    lock.Release();
    if (token.Stopped())
    {
        // The stop came during the last download: the run was stopped, not done.
        page->Stopped({});
        return;
    }
    page->Finish(allSucceeded);
}

void OtaEth::Stopped(const QList<int>& notStarted)
{
    QStringList slaves;
    for (int slave : notStarted)
    {
        slaves << QStringLiteral("slave%1").arg(slave);
    }
    const QString line = slaves.isEmpty()
                             ? kStoppedText
                             : kStoppedText + kNotUpdatedText + slaves.join(QStringLiteral(", "));
    Global::LogInfo(line, kSource);
    AppendLater(line);
    Finish(false);
}

void OtaEth::AppendLater(const QString& line)
{
    Queue([this, line] { AppendInfo(line); });
}

void OtaEth::Finish(bool succeeded)
{
    Queue([this, succeeded] {
        AppendInfo(succeeded ? kSuccessText : kFailureText);
        const QRgb colour = succeeded ? OtaBarLook::kGreen : OtaBarLook::kRed;
        Bar().SetColours(colour, colour);
        Bar().Busy = false;
        SetRunning(false);
    });
}
