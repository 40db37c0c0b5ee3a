#pragma once

#include <QFutureWatcher>
#include <QModelIndex>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "device/engine/Motor_Driver.h"
#include "ui/tools/FileDialogAsker.h"
#include "ui/tools/PromptAsker.h"

class QAbstractButton;
class QTableView;
class CheckHeaderView;
class RowListModel;
class SetValueDelegate;

namespace Ui {
class UcServoParam;
}

// The CAN parameter table: the servo rows of the driver's parameter store above, its SDO rows
// below, each in a grid over the store's own row objects (RowListModel); the quick filter, the
// single read (double click) and write (Enter in a set-value box), and the bulk operations of
// the tool bar (read attributes, read all, read SDO, write all, restore defaults) with the timed
// read bound to the store, and the import and export of parameter workbooks (which send nothing:
// an import marks the rows whose file value differs, ready for write all).
//
// Each grid is without a row source (built before the link was up, until the first matching
// parameter update), live (the store's list) or a copy (a filtered list of the store's rows).
// When the store replaces a list (a new attribute upload), a live grid shows the new list and a
// copy is filtered again from it: a grid never keeps rows the drive no longer fills.
//
// Threads: UI thread. Every exchange with the drive runs on a pool task (the waited ones block
// for their replies); the task's end comes back through a QFutureWatcher of the page. The
// driver's OnParamUpdate and the store's list changes are subscribed with the page as context,
// so they arrive queued from other threads and never reach a deleted page. While the page is
// hidden its grids note changes and catch up once when it is shown again.
class UcServoParam : public QWidget
{
    Q_OBJECT

public:
    static constexpr QRgb kGreen = 0xFF008000u;
    static constexpr QRgb kRed = 0xFFFF0000u;
    static constexpr QRgb kWhite = 0xFFFFFFFFu;
    static constexpr QRgb kSplitterColor = 0x40808080u;
    static constexpr int kInvTimeFirstMs = 200;
    static constexpr int kInvTimeLastMs = 1000;
    static constexpr int kInvTimeStepMs = 100;

    enum class Source
    {
        None,
        Live,
        Copy
    };

    explicit UcServoParam(Motor_Driver& driver, QWidget* parent = nullptr,
                          PromptAsker prompt = SystemPromptAsker(),
                          FileDialogAsker files = SystemFileDialogAsker());
    ~UcServoParam() override;

    // ---- Handlers ----
    void Init();
    void MON_OnParamUpdate(bool svr, bool sdo);
    void ComboBoxFilter_DropDownClosed();
    void CheckBoxHideInvalid_Click();
    void CheckBoxSelAll_Click();
    void DataGrid_DoubleTapped(QTableView* grid);
    void TextBoxVset_KeyDown(const QString& tag, const QModelIndex& index);
    void ButtonDelVal_Click(const QModelIndex& index);
    void DataGridColumnAutosize(QTableView* grid);
    // Both grids fit their columns to the texts a bulk read or write left in the rows.
    void FitColumnsToReadTexts();
    void ButtonReadProp_Click();
    void ButtonReadAll_Click();
    void ButtonSdoReadAll_Click();
    void ButtonWriteAll_Click();
    void ButtonRestore_Click();
    void ButtonOpen_Click();
    void ButtonExport_Click();

    // ---- State, for the next pages and the tests ----
    RowListModel& ServoModel() const { return *m_svr; }
    RowListModel& SdoModel() const { return *m_sdo; }
    Source ServoSource() const { return m_svrSource; }
    Source SdoSource() const { return m_sdoSource; }
    std::optional<QRgb> ReadInfoColour() const { return m_readInfoColour; }
    // A bulk operation of the tool bar runs.
    bool BulkRunning() const { return m_bulkButton != nullptr; }
    // Single writes still running.
    int WritesRunning() const { return static_cast<int>(m_writing.size()); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetupForm();
    void SetupGrid(QTableView* grid, RowListModel* model, SetValueDelegate* setValue);
    void SetupConnections();
    void BindStore();
    void SetServoRows(Source source, Motor_ParameterSnapshot rows);
    void SetSdoRows(Source source, Motor_ParameterSnapshot rows);
    void StoreListReplaced(const QString& name);
    void Grid_Clicked(QTableView* grid, const QModelIndex& index);
    void SelectRow(QTableView* grid, int row);
    void ShowReadInfoColour();

    // The bulk frame: refuses during a trace or while another bulk operation runs; otherwise
    // disables the bulk buttons until [in] work has ended on a pool task.
    bool StartBulk(QAbstractButton* button);
    void EndBulk();
    void SetBulkEnabled(bool enabled);
    void Bulk_Finished();
    void WriteAll_Finished();

    // The import and export once the dialog named a file.
    void ImportFrom(const QString& path);
    void ExportTo(const QString& path);

    std::unique_ptr<Ui::UcServoParam> ui;
    Motor_Driver& m_driver;
    PromptAsker m_prompt;
    FileDialogAsker m_files;
    RowListModel* m_svr = nullptr;
    RowListModel* m_sdo = nullptr;
    CheckHeaderView* m_selAll = nullptr;
    Source m_svrSource = Source::None;
    Source m_sdoSource = Source::None;
    // The filter text of a copy; empty for the hide-invalid copy of the SDO grid.
    QString m_svrFilter;
    QString m_sdoFilter;
    bool m_autosizeSvrOwed = false;
    bool m_autosizeSdoOwed = false;
    std::optional<QRgb> m_readInfoColour;
    QAbstractButton* m_bulkButton = nullptr;
    QFutureWatcher<bool> m_bulk;
    QFutureWatcher<std::pair<Motor_Driver::WriteAllResult, Motor_Driver::WriteAllResult>>
        m_writeAll;
    std::set<const Motor_Parameter*> m_writing;
};
