#include "ui/ota/Ota.h"

#include <QHash>

#include <exception>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "ui/tools/OffUiTask.h"
#include "ui_Ota.h"

namespace {
// The run of each driver while any page holds it (UI thread only).
QHash<const Motor_Driver*, std::weak_ptr<OtaCanRun>>& Runs()
{
    static QHash<const Motor_Driver*, std::weak_ptr<OtaCanRun>> runs;
    return runs;
}
} // namespace

std::shared_ptr<OtaCanRun> OtaCanRun::Of(Motor_Driver& driver)
{
    std::shared_ptr<OtaCanRun> run = Runs().value(&driver).lock();
    if (!run)
    {
        run.reset(new OtaCanRun(driver));
        Runs().insert(&driver, run);
    }
    return run;
}

OtaCanRun::OtaCanRun(Motor_Driver& driver) : m_driver(driver)
{
    connect(&m_watcher, &QFutureWatcher<bool>::finished, this, &OtaCanRun::Finished);
    m_driver.OnOtaProgress.AddLatest(this, [this](const Motor_Ota* ota) {
        if (m_running)
        {
            m_progress = ota->OtaProgress();
        }
    });
}

OtaCanRun::~OtaCanRun()
{
    // Another driver may have been made at the same address meanwhile: only this run's entry.
    auto& runs = Runs();
    const auto it = runs.constFind(&m_driver);
    if (it != runs.cend() && it->expired())
    {
        runs.erase(it);
    }
}

bool OtaCanRun::Start(std::shared_ptr<const OtaDevice> reader, const QString& path)
{
    if (m_running || !reader)
    {
        return false;
    }
    m_running = true;
    m_path = path;
    m_packets = reader->PacketCount;
    m_progress = 0;
    // Before the task starts: every page shows the start before the first packet's progress.
    emit Started();
    Motor_Driver* driver = &m_driver;
    m_watcher.setFuture(RunOffUi([driver, reader] {
        try
        {
            return driver->OtaAction(*reader);
        }
        catch (const std::exception& e)
        {
            Global::LogInfo(QStringLiteral("升级异常: ") + QString::fromUtf8(e.what()),
                            QStringLiteral("AsyncOta"));
        }
        catch (...)
        {
            Global::LogInfo(QStringLiteral("升级异常"), QStringLiteral("AsyncOta"));
        }
        return false;
    }));
    return true;
}

void OtaCanRun::Finished()
{
    // The run's own verdict: the driver's IsSuccessed may belong to another caller's update.
    const bool succeeded = FinishedResult(m_watcher);
    m_running = false;
    emit Ended(succeeded);
}

Ota::Ota(Motor_Driver& driver, FilePicker picker, QWidget* parent)
    : OtaPage(driver, std::move(picker), parent), ui(std::make_unique<Ui::Ota>()),
      m_run(OtaCanRun::Of(driver))
{
    ui->setupUi(this);
    Attach({ui->progress, ui->txbFilePath, ui->btnBrowse, ui->btnStart, ui->txbInfo});
    connect(ui->btnStart, &QPushButton::clicked, this, &Ota::ButtonStart_Click);
    connect(m_run.get(), &OtaCanRun::Started, this, &Ota::Follow);
    connect(m_run.get(), &OtaCanRun::Ended, this,
            [this](bool succeeded) { EndRun(succeeded, false); });
    if (m_run->Running())
    {
        Follow();
    }
}

Ota::~Ota() = default;

void Ota::ButtonStart_Click()
{
    if (m_run->Running())
    {
        // Another page's update is under way; this page already shows it.
        return;
    }
    if (BeginRun(false))
    {
        AsyncOta();
    }
}

void Ota::AsyncOta()
{
    if (!m_run->Start(Image().Reader(), Image().Path()))
    {
        EndRun(false, false);
    }
}

void Ota::Follow()
{
    // Whoever started it: the page shows the run's image, where it stands and its buttons.
    SetRunning(true);
    const QString path = m_run->Path();
    const int packets = m_run->PacketCount();
    const int progress = m_run->Progress();
    Queue([this, path, packets, progress] {
        SetPath(path);
        Bar().Maximum = packets;
        Bar().Value = progress;
        Bar().SetColours(OtaBarLook::kGrey, OtaBarLook::kGreen);
        SetInfo(kRunningText);
    });
}
