#include "ui/ota/OtaEth.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSemaphore>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "core/Global.h"
#include "core/TickMs.h"
#include "device/engine/Motor_Driver.h"
#include "device/ethercat/Ethercat.h"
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

// Sleeps [in] ms milliseconds unless [in] stop is raised first; false when it was.
bool PauseUnlessStopped(int ms, const std::atomic<bool>& stop)
{
    const std::uint64_t end = TickMs() + static_cast<std::uint64_t>(std::max(ms, 0));
    for (std::uint64_t now = TickMs(); now < end; now = TickMs())
    {
        if (stop.load())
        {
            return false;
        }
        const auto slice = std::min<std::uint64_t>(kSliceMs, end - now);
        std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
    return !stop.load();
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
};

OtaEth::OtaEth(Motor_Driver& driver, FilePicker picker, PromptAsker prompt, Pauses pauses,
               Download download, QWidget* parent)
    : OtaPage(driver, std::move(picker), parent), ui(std::make_unique<Ui::OtaEth>()),
      m_prompt(prompt ? std::move(prompt) : SystemPromptAsker()), m_pauses(pauses),
      m_download(download ? std::move(download) : Download(&Ethercat::firmware_update))
{
    ui->setupUi(this);
    Bar().Maximum = 100;
    Attach({ui->progress, ui->txbFilePath, ui->btnBrowse, ui->btnStart, ui->txbInfo}, false);
    connect(ui->slaveTree, &SlaveTree::NodeTicked, this,
            [this](int slave, bool ticked) { SlaveTree::ApplyTick(m_selection, slave, ticked); });
    ui->slaveTree->Init(driver);
    connect(ui->btnStart, &QPushButton::clicked, this, &OtaEth::ButtonStart_ClickEth);
}

OtaEth::~OtaEth()
{
    // The run's task posts to this page: it ends before the page goes.
    m_stop.store(true);
    m_task.waitForFinished();
    handover_detail::Acquire();
}

int OtaEth::FoePassword()
{
    return Global::ReadAppSettings<int>(kPasswordSection, kPasswordName,
                                        QString::number(kDefaultPassword));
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
    if (Running())
    {
        // A second click that came before the buttons showed as disabled.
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
    auto run = std::make_shared<Run>(m_driver.EthFirmwareDownload);
    run->Lock = &m_driver.EthLock;
    run->Slaves = m_selection;
    run->Adapter = m_driver.EthAdapterName.Get();
    run->Path = m_fullPath;
    run->Name = m_fileName;
    run->Password = FoePassword();
    run->Waits = m_pauses;
    run->Call = m_download;
    // Both buttons at once: a second Start cannot begin a second run.
    SetRunning(true);
    Bar().Busy = true;
    ShowState();
    m_task = RunOffUi([this, run] { RunDownloads(this, run); });
}

void OtaEth::RunDownloads(OtaEth* page, const std::shared_ptr<Run>& run)
{
    const std::atomic<bool>& stop = page->m_stop;
    // Given back on every way out, also before a page that stopped the run is gone.
    const auto clearFlag = qScopeGuard([&run] { run->Flag.Clear(); });
    if (!PauseUnlessStopped(run->Waits.StartMs, stop))
    {
        return;
    }
    EthLockGuard lock(*run->Lock, 0);
    page->m_waitingForBus.store(true);
    while (!lock.TryAcquire(kSliceMs))
    {
        if (stop.load())
        {
            page->m_waitingForBus.store(false);
            return;
        }
    }
    page->m_waitingForBus.store(false);
    int last = 0;
    // The verdict is the run's: one slave left on its old firmware is a failed update, whichever
    // place it had in the order.
    bool allSucceeded = true;
    for (const int slave : run->Slaves)
    {
        page->AppendLater(QStringLiteral("slave%1升级中...").arg(slave));
        if (!PauseUnlessStopped(run->Waits.SlaveMs, stop))
        {
            return;
        }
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
    page->Finish(allSucceeded);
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
