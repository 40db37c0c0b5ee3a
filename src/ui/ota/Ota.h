#pragma once

#include <QFutureWatcher>

#include <memory>

#include "ui/ota/OtaPage.h"

namespace Ui {
class Ota;
}

// The firmware update over CAN of the drive the driver addresses: the user loads a .bin image
// and starts; the driver's OtaAction runs on a pool task while the bar follows the packets the
// drive acknowledges (maximum: the image's packet count; value: the packet number the driver
// reports), and the verdict of that run alone is shown ("升级成功！", or "升级失败！" with a
// red bar). An update that throws counts as failed.
//
// Threads: the handlers run on the UI thread; the update blocks one pool task, whose end comes
// back through a QFutureWatcher owned by the page. The page holds no lock.
class Ota : public OtaPage
{
    Q_OBJECT

public:
    // [in] driver: the engine; [in] picker: the file dialog (null: the platform's).
    explicit Ota(Motor_Driver& driver, FilePicker picker = {}, QWidget* parent = nullptr);
    ~Ota() override;

    // ---- Handlers ----
    void ButtonStart_Click();

private:
    void AsyncOta();
    void AsyncOta_Finished();

    std::unique_ptr<Ui::Ota> ui;
    QFutureWatcher<bool> m_watcher;
};
