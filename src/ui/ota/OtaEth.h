#pragma once

#include <QFuture>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "bus/EthLockGuard.h"
#include "ui/ota/OtaPage.h"
#include "ui/tools/PromptAsker.h"

namespace Ui {
class OtaEth;
}

// The pauses of a firmware run on EtherCAT (tests shorten them).
struct OtaEthPauses
{
    int StartMs = 2000; // after the flag is set, before the bus is taken
    int SlaveMs = 200;  // before each slave's download
};

// The firmware update of EtherCAT slaves: the user ticks slaves in the slave tree, chooses a .efw
// file and starts; the master library downloads the file to each ticked slave in turn with
// File-over-EtherCAT, and the page appends one line per slave and a closing line for the run:
// "升级成功！" with a green bar only when every slave took the file, else "升级失败！" with a red
// one. The file itself is never read here: the library gets its path and name.
//
// A run: Start copies the ticked slaves (ticks made during the run change nothing in it), sets
// the driver's EthFirmwareDownload and disables both buttons at once; after the start pause it
// takes the bus lock once for the whole run, and for each slave pauses, downloads and reports.
// The flag is cleared when the first download returns. The flag and the bus lock are held by
// guard objects of the run's task, so both are given back on every path, also when a download
// throws (a failure line with code -1 and a log entry); the closing line always follows.
//
// A stop always wins: Start takes the driver's stop generation. From an emergency stop on, no
// download starts: the one under way finishes (the library cannot break it off), the run gives
// the bus up at once and ends as failed with the line "急停: 升级已中止" naming the slaves not
// updated, then "升级失败！". While an emergency stop waits for the bus, the run gives the bus up
// between two slaves, so the stop's writes go out before the next download. Quitting the tool
// calls StopAndJoinAll: every page's run ends at its next pause or slave and is waited for.
//
// Threads: the handlers run on the UI thread. The run, pauses included, is one task on Qt's
// global pool: it waits there for the bus lock (the UI never freezes) and queues every change of
// the page's state to the UI thread in order. Because the task holds the lock and the flag, the
// engine's shut-down, which waits for the global pool before the driver goes, also waits for the
// run; the page itself never touches the driver once it is being destroyed, and its destructor
// stops a run that is still going (at its next pause or slave) and waits for it.
class OtaEth : public OtaPage
{
    Q_OBJECT

public:
    static inline const QString kPickerFilter = QStringLiteral("EFW (*.efw)");
    static inline const QString kLoadedText = QStringLiteral("已加载：");
    static inline const QString kPromptTitle = QStringLiteral("参数");
    static inline const QString kNoSlaveText = QStringLiteral("没有选择从站!");
    static inline const QString kNoSlaveRemark = QStringLiteral("请至少选择一个从站进行固件升级!");
    static inline const QString kBadPasswordText = QStringLiteral("固件下载密码设置无效!");
    static inline const QString kBadPasswordRemark =
        QStringLiteral("设置 FoePassword 不是32位整数, 未开始升级");
    static inline const QString kSource = QStringLiteral("AsyncOtaEth");
    // The File-over-EtherCAT password: a setting, with the built-in value as its default. It is
    // never logged or shown.
    static inline const QString kPasswordSection = QStringLiteral("EtherCAT");
    static inline const QString kPasswordName = QStringLiteral("FoePassword");
    static constexpr int kDefaultPassword = 0x5A3C96E1;
    static inline const QString kStoppedText = QStringLiteral("急停: 升级已中止");
    static inline const QString kNotUpdatedText = QStringLiteral("，未升级: ");
    // The code a download that threw is reported with.
    static constexpr int kThrownCode = -1;

    using Pauses = OtaEthPauses;

    // One download: (bus lock held, adapter, slave, full path, password, file name) -> result,
    // 1 for success. Ethercat::firmware_update unless a test stands in for the library.
    using Download = std::function<int(const EthLockGuard& lock, const QString& adapter, int slave,
                                       const QString& path, int password, const QString& fileName)>;

    // [in] driver: the engine; the slave tree is built from its last scan. [in] picker, prompt,
    // download: the file dialog, the message box and the download call (null: the real ones).
    explicit OtaEth(Motor_Driver& driver, FilePicker picker = {}, PromptAsker prompt = {},
                    Pauses pauses = {}, Download download = {}, QWidget* parent = nullptr);
    ~OtaEth() override;

    // ---- Handlers ----
    void ButtonStart_ClickEth();

    // ---- State ----
    // The ticked slaves, in tick order.
    const QList<int>& Selection() const { return m_selection; }
    // The chosen file's full path (" " until one is chosen) and name (empty until then).
    const QString& FullPath() const { return m_fullPath; }
    const QString& FileName() const { return m_fileName; }
    // The result of the run's most recent download.
    int LastResult() const { return m_lastResult; }
    // The run's task waits for the bus lock.
    bool WaitingForBus() const { return m_waitingForBus.load(); }
    // StopAndJoinAll (or the destructor) has stopped the page's runs. Any thread.
    bool StopAsked() const { return m_stop.load(); }

    // The password the downloads carry: the setting, or the built-in value while none is
    // stored; nothing when the stored text is no 32-bit whole number (never password 0).
    static std::optional<int> FoePassword();

    // Quitting: every page's run starts no further download, and each is waited for (the
    // download under way finishes first). No page starts a run afterwards. UI thread, before
    // the driver closes.
    static void StopAndJoinAll();

protected:
    QString PickerFilter() const override { return kPickerFilter; }
    void TakeFile(const QString& path) override;

private:
    struct Run;
    static void RunDownloads(OtaEth* page, const std::shared_ptr<Run>& run);
    void AppendLater(const QString& line);
    // The run ends stopped: [in] notStarted are the slaves it did not download to.
    void Stopped(const QList<int>& notStarted);
    void StopRun();
    void JoinRun();
    // [in] succeeded: every slave of the run took the file.
    void Finish(bool succeeded);

    std::unique_ptr<Ui::OtaEth> ui;
    PromptAsker m_prompt;
    Pauses m_pauses;
    Download m_download;
    QList<int> m_selection;
    QString m_fullPath = QStringLiteral(" ");
    QString m_fileName;
    int m_lastResult = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_waitingForBus{false};
    QFuture<void> m_task; // the run's task, waited for by the destructor
};
