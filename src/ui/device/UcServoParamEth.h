#pragma once

#include <QList>
#include <QModelIndex>
#include <QRgb>
#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <atomic>
#include <memory>

#include "device/ethercat/EthLockWaiter.h"
#include "ui/tools/FileDialogAsker.h"
#include "ui/tools/PromptAsker.h"

class Motor_Driver;
class Motor_ParamManager_eth;
class RowListModelEth;

namespace Ui {
class UcServoParamEth;
}

// The EtherCAT parameter table ("EtherCat参数"): the rows of the driver's EtherCAT store in one
// grid beside the slave tree of the last scan. "读取参数" reads every row of the current slave
// (the slave ticked last), "写入全部" writes every set value to each ticked slave, a double click
// reads the selected row, Enter in a set-value box writes it (a decimal whole number only; no
// read-back), "进制转换" switches the shown values between decimal and hex; the quick filter,
// and the import (ordinal text comparison of the "设定" rows) and export (one sheet) of parameter
// workbooks. While the firmware page downloads (EthFirmwareDownload), read-all, write-all and the
// single write do nothing; the single read still works.
//
// Building the page reloads the store's rows from the database and builds the tree once from the
// driver's slave count and names; the ticked slaves and the current slave live in the driver.
//
// Threads: UI thread. The single read and write wait for the bus lock without blocking the UI
// thread (EthLockWaiter) and make their one exchange here while holding it. Write-all runs on the
// page's own pool thread, which takes the bus lock for the whole loop over a copy of the ticked
// slaves (taken at the click) and hands its outcome back queued; the store's read-all runs on the
// store's worker and takes the lock row by row. Rows notify on the thread that writes them; the
// grid's model gathers that queued. While the page is hidden its grid notes changes and catches
// up once when shown. The destructor lets a running write-all end and waits for it.
//
// A stop always wins: write-all and the Enter write take the driver's stop generation at the
// click or key; once an emergency stop has come since (or one waits for the bus), they write
// nothing more, and write-all says it was stopped ("急停: 写入差异参数已中止!"), never done.
class UcServoParamEth : public QWidget
{
    Q_OBJECT

public:
    static constexpr QRgb kSuccessColor = 0xFF90EE90u;
    static constexpr QRgb kFailedColor = 0xFFFF0000u;
    static inline const QString kSvrTag = QStringLiteral("Svr");
    static inline const QString kWriteAllStoppedText = QStringLiteral("急停: 写入差异参数已中止!");
    static inline const QString kWriteAllStoppedRemark = QStringLiteral("未写入的参数保留其设定值");

    // What a write-all did: written N and succeeded M over all slaves, the slaves whose every
    // write succeeded (in ticked order), and whether an emergency stop cut it short.
    struct WriteAllOutcome
    {
        int Written = 0;
        int Succeeded = 0;
        QList<int> WholeSlaves;
        bool Interrupted = false; // an emergency stop took the bus, or the write threw
        bool Stopped = false;     // an emergency stop came: what was not written stays unwritten
        bool Ok() const { return !Interrupted && Written == Succeeded; }
        // "slave1 slave2 伺服参数:\t 共写入:N, 共成功: M\r\n" when Ok, else empty.
        QString Remark() const;
    };

    // [in] driver: the engine; it outlives the page.
    explicit UcServoParamEth(Motor_Driver& driver, QWidget* parent = nullptr,
                             PromptAsker prompt = SystemPromptAsker(),
                             FileDialogAsker files = SystemFileDialogAsker());
    ~UcServoParamEth() override;

    // ---- Handlers ----
    void Init();
    void ComboBoxFilter_DropDownClosed();
    void DataGridColumnAutosize();
    void ButtonReadAll_Click();
    void ButtonWriteAll_Click();
    void ButtonTurnValue_Click();
    void ButtonDelVal_Click(const QModelIndex& index);
    void DataGrid_DoubleTapped();
    void TextBoxVset_KeyDown(const QString& tag, const QModelIndex& index);
    void ButtonOpen_Click();
    void ButtonExport_Click();

    // ---- State, for the tests ----
    RowListModelEth& Model() const { return *m_model; }
    bool WriteAllRunning() const { return m_writeAllRunning; }
    // Single reads and writes asked for that have not run yet.
    int ExchangesPending() const { return m_waiter.Pending(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetupForm();
    void SetupConnections();
    void NodeTicked(int slave, bool ticked);
    void StoreListReplaced(const QString& name);
    void ShowRows();
    Motor_ParamManager_eth& Store() const;
    void WriteAll_Finished(const WriteAllOutcome& outcome);
    static WriteAllOutcome WriteAllTo(Motor_ParamManager_eth& store, QSemaphore& lock,
                                      const QList<int>& slaves, const std::atomic<bool>& stop,
                                      const StopToken& token);
    void ImportFrom(const QString& path);
    void ExportTo(const QString& path);

    std::unique_ptr<Ui::UcServoParamEth> ui;
    Motor_Driver& m_driver;
    PromptAsker m_prompt;
    FileDialogAsker m_files;
    RowListModelEth* m_model = nullptr;
    // The filter text the grid shows; empty while it shows the store's own list.
    QString m_filter;
    bool m_autosizeOwed = false;
    bool m_writeAllRunning = false;
    // Ends a write-all's wait for the bus when the page goes.
    std::atomic<bool> m_stop{false};
    QThreadPool m_pool;     // one thread: the write-all loop
    EthLockWaiter m_waiter; // last: its waits end before the state above goes
};
