#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <memory>

#include "ui/ota/OtaPage.h"

namespace Ui {
class Ota;
}

// The update over CAN that one driver runs, shared by every CAN firmware page of that driver: a
// closed window's page and the page of a reopened window show the same run (its image, its
// progress, its verdict), so no page offers Start while an update is under way. The run owns the
// watcher of the pool task, so its verdict arrives whichever page started it.
//
// Threads: UI thread only; the update itself blocks one pool task.
class OtaCanRun : public QObject
{
    Q_OBJECT

public:
    // The run of [in] driver, made on first use; it lives while a page holds it.
    static std::shared_ptr<OtaCanRun> Of(Motor_Driver& driver);
    ~OtaCanRun() override;

    // Starts the update of [in] reader (read from [in] path); false while one runs already.
    bool Start(std::shared_ptr<const OtaDevice> reader, const QString& path);

    bool Running() const { return m_running; }
    const QString& Path() const { return m_path; }
    int PacketCount() const { return m_packets; }
    // The packet number the drive last reported for this run (0 until it reports one).
    int Progress() const { return m_progress; }

signals:
    // An update began (on any page).
    void Started();
    // It ended: [in] succeeded is that run's own verdict (an update that threw counts as failed).
    void Ended(bool succeeded);

private:
    explicit OtaCanRun(Motor_Driver& driver);
    void Finished();

    Motor_Driver& m_driver;
    QFutureWatcher<bool> m_watcher;
    bool m_running = false;
    QString m_path;
    int m_packets = 0;
    int m_progress = 0;
};

// The firmware update over CAN of the drive the driver addresses: the user loads a .bin image
// and starts; the driver's OtaAction runs on a pool task while the bar follows the packets the
// drive acknowledges (maximum: the image's packet count; value: the packet number the driver
// reports, the whole bar once the drive confirmed the end), and the verdict of that run alone is
// shown ("升级成功！", or "升级失败！" with a red bar). An update that throws counts as failed.
// A page built while an update runs shows that update from where it stands: its image, its
// progress, both buttons disabled, and its verdict when it ends.
//
// Threads: the handlers run on the UI thread; the update blocks one pool task, whose end comes
// back through the shared run (OtaCanRun). The page holds no lock.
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
    // Shows the shared run that is under way (started here or on another page).
    void Follow();

    std::unique_ptr<Ui::Ota> ui;
    std::shared_ptr<OtaCanRun> m_run;
};
