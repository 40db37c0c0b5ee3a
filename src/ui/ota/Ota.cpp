#include "ui/ota/Ota.h"

#include <exception>

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "ui/tools/OffUiTask.h"
#include "ui_Ota.h"

Ota::Ota(Motor_Driver& driver, FilePicker picker, QWidget* parent)
    : OtaPage(driver, std::move(picker), parent), ui(std::make_unique<Ui::Ota>())
{
    ui->setupUi(this);
    Attach({ui->progress, ui->txbFilePath, ui->btnBrowse, ui->btnStart, ui->txbInfo});
    connect(ui->btnStart, &QPushButton::clicked, this, &Ota::ButtonStart_Click);
    connect(&m_watcher, &QFutureWatcher<bool>::finished, this, &Ota::AsyncOta_Finished);
}

Ota::~Ota() = default;

void Ota::ButtonStart_Click()
{
    if (BeginRun(false))
    {
        AsyncOta();
    }
}

void Ota::AsyncOta()
{
    Motor_Driver* driver = &m_driver;
    std::shared_ptr<const OtaDevice> reader = Image().Reader();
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
}

void Ota::AsyncOta_Finished()
{
    // The run's own verdict: the driver's IsSuccessed may belong to another caller's update.
    EndRun(FinishedResult(m_watcher), false);
}
