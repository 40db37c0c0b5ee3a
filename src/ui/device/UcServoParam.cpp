/*
 * Shows the servo parameters and the SDO objects of a drive in two grids, filters them, and reads
 * or writes single rows. The rows come from the parameter store as shared lists; each grid
 * remembers whether it shows the store's list itself (Live), a filtered copy (Copy) or nothing yet
 * (None), and StoreListReplaced uses that to rebuild the same view when the store swaps a list.
 * Handlers run on the UI thread, while a write waits for the drive on a pool task and reports back
 * through OnParamUpdate. While the page is hidden its models are inactive and column fitting is
 * put off until the next show.
 */
#include "ui/device/UcServoParam.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QTableView>

#include "stores/ParamFilter.h"
#include "ui/binding/Bind.h"
#include "ui/device/ParamGridParts.h"
#include "ui/device/RowListModel.h"
#include "ui/styles/GlyphCheckBox.h"
#include "ui/styles/Theme.h"
#include "ui/tools/OffUiTask.h"
#include "ui_UcServoParam.h"

namespace {
constexpr char32_t kTimerGlyph = 0xE916;
// Each grid's set-value delegate hands its tag back with the Enter signal; TextBoxVset_KeyDown
// tells the two grids apart by it.
const QString kSvrTag = QStringLiteral("Svr");
const QString kSdoTag = QStringLiteral("Sdo");

// The tick column has no title because the header over this grid is the select-all
// CheckHeaderView. Columns are looked up with ColumnOf elsewhere, so the order can change here
// alone.
std::vector<RowListModel::ColumnSpec> ServoColumns()
{
    return {{ParamColumn::IsRead, QString()},
            {ParamColumn::Code, QStringLiteral("功能码")},
            {ParamColumn::DataType, QStringLiteral("类型")},
            {ParamColumn::Prop, QStringLiteral("属性")},
            {ParamColumn::Name, QStringLiteral("名称")},
            {ParamColumn::Desc, QStringLiteral("描述")},
            {ParamColumn::Value, QStringLiteral("当前值")},
            {ParamColumn::ValSet, QStringLiteral("设定值")},
            {ParamColumn::Range, QStringLiteral("数值范围")},
            {ParamColumn::Status, QStringLiteral("状态")}};
}

std::vector<RowListModel::ColumnSpec> SdoColumns()
{
    return {{ParamColumn::Index, QStringLiteral("索引")},
            {ParamColumn::DataType, QStringLiteral("类型")},
            {ParamColumn::Prop, QStringLiteral("属性")},
            {ParamColumn::Name, QStringLiteral("名称")},
            {ParamColumn::Value, QStringLiteral("当前值")},
            {ParamColumn::ValSet, QStringLiteral("设定值")},
            {ParamColumn::Range, QStringLiteral("数值范围")},
            {ParamColumn::Status, QStringLiteral("状态")}};
}

// A null snapshot reads as an empty list, so callers can filter without a test of their own. The
// result is a reference into the snapshot, not a copy, and is valid only as long as that list is
// held.
const Motor_ParameterList& ListOf(const Motor_ParameterSnapshot& snapshot)
{
    static const Motor_ParameterList kEmpty;
    return snapshot ? *snapshot : kEmpty;
}

// Turns a filter's result into the immutable shared form the models take. The list holds pointers
// to rows, so moving it in copies no row.
Motor_ParameterSnapshot Snapshot(Motor_ParameterList rows)
{
    return std::make_shared<const Motor_ParameterList>(std::move(rows));
}

const auto kAutoRead = VANTRIQ_PROPERTY(Motor_ParamManager, AutoRead);
const auto kReadInvMs = VANTRIQ_PROPERTY(Motor_ParamManager, ReadInvMs);
} // namespace

// SetupForm must come first, since it creates the models and the header that the later steps use,
// and Init comes last, as it fills those models. Without a file asker of its own the page uses the
// system's dialogs.
UcServoParam::UcServoParam(Motor_Driver& driver, QWidget* parent, PromptAsker prompt,
                           FileDialogAsker files)
    : QWidget(parent), ui(std::make_unique<Ui::UcServoParam>()), m_driver(driver),
      m_prompt(std::move(prompt)), m_files(files ? std::move(files) : SystemFileDialogAsker())
{
    ui->setupUi(this);
    SetupForm();
    BindStore();
    SetupConnections();
    Init();
}

UcServoParam::~UcServoParam()
{
    // The pool tasks hold the driver, not the page; the watchers only stop reporting.
    m_bulk.disconnect();
    m_writeAll.disconnect();
    // Destroying a shown page hides its children first; nothing of theirs reaches this page.
    ui->cboFilter->disconnect(this);
}

void UcServoParam::SetupForm()
{
    QPalette pal = palette();
    pal.setBrush(QPalette::Window, Theme::Brush(QStringLiteral("AppBackgroundBrush")));
    setPalette(pal);
    ui->splGrids->setStyleSheet(
        QStringLiteral("QSplitter::handle { background: rgba(128, 128, 128, 64); }"));
    ui->cboFilter->addItems(ParamFilter::Texts());
    // No filter is chosen at first; ComboBoxFilter_DropDownClosed ignores index -1, so closing the
    // list without a choice leaves both grids as they are.
    ui->cboFilter->setCurrentIndex(-1);
    // The last value is included. The item's text matters more than its data: BindStore finds the
    // store's interval by text and writes the chosen text back.
    for (int ms = kInvTimeFirstMs; ms <= kInvTimeLastMs; ms += kInvTimeStepMs)
    {
        ui->cboInvTime->addItem(QString::number(ms), ms);
    }
    // Selected before the binding, which then shows the store's interval and writes nothing.
    ui->cboInvTime->setCurrentIndex(ui->cboInvTime->count() - 1);
    ui->chkAuto->setIcon(GlyphIcon(kTimerGlyph, 0xFFFFFFFFu, Theme::kSymbolPixelSize));
    ui->btnReadInfo->SetSymbol(0xE8C4);
    ui->btnReadAll->SetSymbol(0xE1A3);
    ui->btnReadSdo->SetSymbol(0xE1A3);
    ui->btnWriteAll->SetSymbol(0xE105);
    ui->btnRestoreAll->SetSymbol(0xE777);
    ui->btnImport->SetSymbol(0xE715);
    ui->btnExport->SetSymbol(0xE105);

    m_svr = new RowListModel(ServoColumns(), this);
    m_sdo = new RowListModel(SdoColumns(), this);
    // Built hidden: the grids follow their rows from the first show on.
    m_svr->SetActive(false);
    m_sdo->SetActive(false);
    m_selAll = new CheckHeaderView(ui->dtgParm);
    m_selAll->setObjectName(QStringLiteral("chkSelAll"));
    ui->dtgParm->setHorizontalHeader(m_selAll);
    SetupGrid(ui->dtgParm, m_svr, new SetValueDelegate(kSvrTag, this));
    SetupGrid(ui->dtgSdo, m_sdo, new SetValueDelegate(kSdoTag, this));
    ui->dtgParm->setItemDelegateForColumn(m_svr->ColumnOf(ParamColumn::IsRead),
                                          new GlyphCheckDelegate(this));
}

// Wires what both grids share. The set-value column is asked from the model because its place
// differs: counted from 0 it is column 7 of the servo grid and column 5 of the SDO grid. Each grid
// needs a delegate of its own, as the delegate carries the tag.
void UcServoParam::SetupGrid(QTableView* grid, RowListModel* model, SetValueDelegate* setValue)
{
    grid->setModel(model);
    StyleParamGrid(grid);
    grid->setItemDelegateForColumn(model->ColumnOf(ParamColumn::ValSet), setValue);
    connect(setValue, &SetValueDelegate::SetValueEnter, this, &UcServoParam::TextBoxVset_KeyDown);
    connect(setValue, &SetValueDelegate::ClearClicked, this, &UcServoParam::ButtonDelVal_Click);
    connect(grid, &QAbstractItemView::doubleClicked, this,
            [this, grid](const QModelIndex&) { DataGrid_DoubleTapped(grid); });
    connect(grid, &QAbstractItemView::clicked, this,
            [this, grid](const QModelIndex& index) { Grid_Clicked(grid, index); });
}

void UcServoParam::BindStore()
{
    Motor_ParamManager* store = &m_driver.ParamManager();
    Binding::BindChecked(ui->chkAuto, Binding::From(store, kAutoRead));
    QComboBox* box = ui->cboInvTime;
    // An interval that is not among the items gives index -1 from findText, so the box shows blank
    // instead of a value the store does not have.
    Binding::Follow<QString>(box, Binding::From(store, kReadInvMs),
                             [box](const std::optional<QString>& ms) {
                                 const QSignalBlocker block(box);
                                 box->setCurrentIndex(box->findText(ms.value_or(QString())));
                             });
    // Qt emits activated only for a choice by the user, so following the store above never writes
    // the value back to it.
    connect(box, &QComboBox::activated, this, [this, box](int index) {
        if (index >= 0)
        {
            m_driver.ParamManager().set_ReadInvMs(box->itemText(index));
        }
    });
}

void UcServoParam::SetupConnections()
{
    connect(ui->cboFilter, &DropDownComboBox::DropDownClosed, this,
            &UcServoParam::ComboBoxFilter_DropDownClosed);
    connect(ui->chkHideInvalid, &QCheckBox::clicked, this,
            &UcServoParam::CheckBoxHideInvalid_Click);
    connect(m_selAll, &CheckHeaderView::Clicked, this, &UcServoParam::CheckBoxSelAll_Click);
    connect(ui->btnReadInfo, &QAbstractButton::clicked, this, &UcServoParam::ButtonReadProp_Click);
    connect(ui->btnReadAll, &QAbstractButton::clicked, this, &UcServoParam::ButtonReadAll_Click);
    connect(ui->btnReadSdo, &QAbstractButton::clicked, this, &UcServoParam::ButtonSdoReadAll_Click);
    connect(ui->btnWriteAll, &QAbstractButton::clicked, this, &UcServoParam::ButtonWriteAll_Click);
    connect(ui->btnRestoreAll, &QAbstractButton::clicked, this, &UcServoParam::ButtonRestore_Click);
    connect(ui->btnImport, &QAbstractButton::clicked, this, &UcServoParam::ButtonOpen_Click);
    connect(ui->btnExport, &QAbstractButton::clicked, this, &UcServoParam::ButtonExport_Click);
    connect(&m_bulk, &QFutureWatcherBase::finished, this, &UcServoParam::Bulk_Finished);
    connect(&m_writeAll, &QFutureWatcherBase::finished, this, &UcServoParam::WriteAll_Finished);
    m_driver.OnParamUpdate.Add(this, [this](bool svr, bool sdo) { MON_OnParamUpdate(svr, sdo); });
    // The store swaps whole lists (an attribute upload replaces the servo rows) on the thread
    // that loaded them; the swap arrives here queued.
    connect(&m_driver.ParamManager(), &ViewModelBase::PropertyChanged, this,
            [this](const QString& name, const QVariant&) { StoreListReplaced(name); });
}

// ---- Row sources ----

void UcServoParam::SetServoRows(Source source, Motor_ParameterSnapshot rows)
{
    // The source is recorded together with the rows, because StoreListReplaced later decides by it
    // how to rebuild them. Setting rows on the model directly would leave the two out of step.
    m_svrSource = source;
    m_svr->SetRows(std::move(rows));
}

void UcServoParam::SetSdoRows(Source source, Motor_ParameterSnapshot rows)
{
    m_sdoSource = source;
    m_sdo->SetRows(std::move(rows));
}

// Rebuilds the view a grid has now from the list that replaced its old one. Live takes the new
// list as it is, Copy runs the remembered filter over it again, and None stays empty until Init or
// MON_OnParamUpdate fills the grid. Without this a grid would go on showing rows the store has
// dropped.
void UcServoParam::StoreListReplaced(const QString& name)
{
    const Motor_ParamManager& store = m_driver.ParamManager();
    if (name == QLatin1String("Items") && m_svrSource != Source::None)
    {
        const Motor_ParameterSnapshot items = store.Items();
        SetServoRows(m_svrSource,
                     m_svrSource == Source::Live
                         ? items
                         : Snapshot(ParamFilter::ServoRows(ListOf(items), m_svrFilter)));
        DataGridColumnAutosize(ui->dtgParm);
    }
    else if (name == QLatin1String("SDOs") && m_sdoSource != Source::None)
    {
        const Motor_ParameterSnapshot sdos = store.SDOs();
        Motor_ParameterSnapshot rows = sdos;
        // An empty m_sdoFilter stands for the hide-invalid view, which CheckBoxHideInvalid_Click
        // marks by clearing it; any other text is the choice made in the filter box.
        if (m_sdoSource == Source::Copy)
        {
            rows = Snapshot(m_sdoFilter.isEmpty() ? ParamFilter::ValidSdo(ListOf(sdos))
                                                  : ParamFilter::Sdo(ListOf(sdos), m_sdoFilter));
        }
        SetSdoRows(m_sdoSource, std::move(rows));
        DataGridColumnAutosize(ui->dtgSdo);
    }
}

// ---- Handlers ----

void UcServoParam::Init()
{
    // With no link both sources stay None, and the first matching OnParamUpdate fills the grids
    // instead.
    if (!m_driver.CommOK())
    {
        return;
    }
    const Motor_ParamManager& store = m_driver.ParamManager();
    SetServoRows(Source::Live, store.Items());
    SetSdoRows(Source::Live, store.SDOs());
    DataGridColumnAutosize(ui->dtgParm);
    ui->chkHideInvalid->setChecked(true);
    // setChecked does not emit clicked, so the handler is called by hand. It replaces the live SDO
    // list set above with the copy that holds the valid objects only, and fits that grid's
    // columns.
    CheckBoxHideInvalid_Click();
}

// Each flag says that its list was updated. Rows are set only for a grid that shows nothing yet;
// doing it for the others would throw away the user's filter. A call with both flags false changes
// no rows and turns the read button red.
void UcServoParam::MON_OnParamUpdate(bool svr, bool sdo)
{
    const Motor_ParamManager& store = m_driver.ParamManager();
    if (svr && m_svrSource == Source::None)
    {
        SetServoRows(Source::Live, store.Items());
    }
    if (sdo && m_sdoSource == Source::None)
    {
        SetSdoRows(Source::Live, store.SDOs());
    }
    // An upload or a write brings new texts into rows that may be shown already.
    if (svr)
    {
        DataGridColumnAutosize(ui->dtgParm);
    }
    if (sdo)
    {
        DataGridColumnAutosize(ui->dtgSdo);
    }
    m_readInfoColour = svr || sdo ? kGreen : kRed;
    ShowReadInfoColour();
}

// One choice filters both grids. It reacts to the closing of the list, not to a change of index,
// so picking the same text again filters the store's present rows anew. The SDO grid leaves the
// hide-invalid view here, though the check box keeps its tick.
void UcServoParam::ComboBoxFilter_DropDownClosed()
{
    if (ui->cboFilter->currentIndex() < 0)
    {
        return;
    }
    const QString text = ui->cboFilter->currentText();
    const Motor_ParamManager& store = m_driver.ParamManager();
    m_svrFilter = text;
    SetServoRows(Source::Copy, Snapshot(ParamFilter::Servo(ListOf(store.Items()), text)));
    DataGridColumnAutosize(ui->dtgParm);
    m_sdoFilter = text;
    SetSdoRows(Source::Copy, Snapshot(ParamFilter::Sdo(ListOf(store.SDOs()), text)));
    DataGridColumnAutosize(ui->dtgSdo);
}

// Concerns the SDO grid only. Either state replaces the filter chosen in the filter box: ticked
// shows the valid objects, unticked the whole live list. The servo grid keeps its filter.
void UcServoParam::CheckBoxHideInvalid_Click()
{
    const Motor_ParamManager& store = m_driver.ParamManager();
    if (ui->chkHideInvalid->isChecked())
    {
        m_sdoFilter.clear();
        SetSdoRows(Source::Copy, Snapshot(ParamFilter::ValidSdo(ListOf(store.SDOs()))));
    }
    else
    {
        SetSdoRows(Source::Live, store.SDOs());
    }
    DataGridColumnAutosize(ui->dtgSdo);
}

void UcServoParam::CheckBoxSelAll_Click()
{
    const bool ticked = m_selAll->IsChecked();
    // Every row of the store, also those the current filter hides; a row notifies only when
    // its value changes.
    for (const Motor_ParameterPtr& row : ListOf(m_driver.ParamManager().Items()))
    {
        if (row)
        {
            row->set_IsRead(ticked);
        }
    }
}

// Reads the first selected row again from the drive. The row is taken from the selection, not from
// the clicked index, and with nothing selected nothing is sent. The cast holds because SetupGrid
// gives both grids a RowListModel.
void UcServoParam::DataGrid_DoubleTapped(QTableView* grid)
{
    if (m_driver.IsTrace())
    {
        return;
    }
    auto* model = static_cast<RowListModel*>(grid->model());
    const QModelIndexList selected = grid->selectionModel()->selectedRows();
    const Motor_ParameterPtr row = selected.isEmpty() ? nullptr : model->RowAt(selected[0].row());
    if (!row)
    {
        return;
    }
    // Only queued: the reply fills the row later, on the receive thread.
    if (grid == ui->dtgParm)
    {
        m_driver.ReadParameter(row, false);
    }
    else
    {
        m_driver.ReadSdoParameter(row, false);
    }
}

// Writes the set value of one row and reads it back. Nothing is sent while IsTrace holds, for an
// unknown tag, for an index of another model, or for a row that is read-only or still being
// written.
void UcServoParam::TextBoxVset_KeyDown(const QString& tag, const QModelIndex& index)
{
    if (m_driver.IsTrace())
    {
        return;
    }
    const bool svr = tag == kSvrTag;
    if (!svr && tag != kSdoTag)
    {
        return;
    }
    QTableView* grid = svr ? ui->dtgParm : ui->dtgSdo;
    RowListModel* model = svr ? m_svr : m_sdo;
    const Motor_ParameterPtr row = index.model() == model ? model->RowAt(index.row()) : nullptr;
    if (!row || row->IsReadOnly() || m_writing.count(row.get()) != 0)
    {
        return;
    }
    SelectRow(grid, index.row());
    // Marks the row as busy until its watcher finishes, so pressing Enter repeatedly starts one
    // write and not several. The key is a bare address; it stays unique because the lambda below
    // holds the row until the mark is erased.
    m_writing.insert(row.get());
    // The write and its read-back wait for the drive (up to about 220 ms): on a pool task, so
    // the UI thread never sleeps; the update is raised here once the row is coloured.
    auto* watcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture, so that even a task that ends at once is noticed. The mark is
    // erased before the update is raised, so a handler of the update already finds the row free.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, row, svr] {
        m_writing.erase(row.get());
        watcher->deleteLater();
        m_driver.OnParamUpdate.Raise(svr, !svr);
    });
    // The task captures the engine and the row but not the page, because the page may be destroyed
    // while the write is still waiting for the drive.
    Motor_Driver* engine = &m_driver;
    watcher->setFuture(RunOffUi([engine, row, svr] {
        return svr ? engine->WriteReadSvrParameter(row, false)
                   : engine->WriteReadSdoParameter(row, false);
    }));
}

// Empties the set value of a row in either grid. The model is compared before it is used, so an
// invalid index or one of another model yields no row. A value that is unset or already empty is
// not written again.
void UcServoParam::ButtonDelVal_Click(const QModelIndex& index)
{
    const auto* model = static_cast<const RowListModel*>(index.model());
    const Motor_ParameterPtr row =
        model == m_svr || model == m_sdo ? model->RowAt(index.row()) : nullptr;
    if (row && !row->ValSet().value_or(QString()).isEmpty())
    {
        row->set_ValSet(QString());
    }
}

// Fits the columns to their contents, or notes that this is owed when the page is hidden. Each
// grid has its own flag, and several requests made while hidden end in a single measurement in
// showEvent.
void UcServoParam::DataGridColumnAutosize(QTableView* grid)
{
    if (!isVisible())
    {
        // Measured when the page is shown again.
        (grid == ui->dtgParm ? m_autosizeSvrOwed : m_autosizeSdoOwed) = true;
        return;
    }
    (grid == ui->dtgParm ? m_autosizeSvrOwed : m_autosizeSdoOwed) = false;
    grid->resizeColumnsToContents();
}

void UcServoParam::FitColumnsToReadTexts()
{
    // The rows' texts are read when measured; the models' gathered changes need not be out.
    DataGridColumnAutosize(ui->dtgParm);
    DataGridColumnAutosize(ui->dtgSdo);
}

void UcServoParam::Grid_Clicked(QTableView* grid, const QModelIndex& index)
{
    OpenSetValueEditor(grid, index);
}

// Selects the whole row through its first cell and drops any other selection. The selection
// model's select leaves the current index where it is.
void UcServoParam::SelectRow(QTableView* grid, int row)
{
    grid->selectionModel()->select(grid->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Before the first update no colour is held, and the button gets an invalid QColor in place of
// green or red.
void UcServoParam::ShowReadInfoColour()
{
    ui->btnReadInfo->SetForeground(m_readInfoColour ? QColor::fromRgba(*m_readInfoColour)
                                                    : QColor());
}

void UcServoParam::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The models are activated before the columns are measured. Qt already reports the page as
    // visible inside showEvent, so the owed calls below really measure and clear their flags
    // instead of owing the work again.
    m_svr->SetActive(true);
    m_sdo->SetActive(true);
    if (m_autosizeSvrOwed)
    {
        DataGridColumnAutosize(ui->dtgParm);
    }
    if (m_autosizeSdoOwed)
    {
        DataGridColumnAutosize(ui->dtgSdo);
    }
}

void UcServoParam::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // From here to the next show the models are inactive. Rows can still be set meanwhile, and
    // requests to fit the columns are only noted.
    m_svr->SetActive(false);
    m_sdo->SetActive(false);
}
