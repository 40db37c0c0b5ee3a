/*
 * Edits a list of position steps, runs it as a test on a thread of its own, and sends a trajectory
 * setting or a single target on request. The StepTest model is the shared state: the grid edits
 * it, the run works through it, and its changes come back through the refresh object to Refresh,
 * which copies them into the widgets. A start checks the repeat count and the targets, saves the
 * list and locks the page before the thread begins. The thread's end is posted back to the UI
 * thread, which unlocks the page.
 */
#include "ui/device/UcTestStep.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QMenu>

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "core/Global.h"
#include "core/Handover.h"
#include "core/NumberText.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/StepTestRun.h"
#include "records/StepTest.h"
#include "stores/Motor_ParamManager.h"
#include "ui/binding/BindingFormat.h"
#include "ui/binding/ShownRefresh.h"
#include "ui/device/StepGridModel.h"
#include "ui_UcTestStep.h"

namespace {
const QString kTrajTitle = QStringLiteral("轨迹设定");
constexpr int kValueMinWidth = 60;
constexpr int kHoldMinWidth = 40;
constexpr int kProgressMinWidth = 30;
} // namespace

UcTestStep::UcTestStep(Motor_Driver& driver, QWidget* parent)
    : UcTestStep(driver, StepRig::DriverRig(driver), parent)
{}

// Takes the rig from the caller, so the page can run against something other than the driver's own
// rig. The grid model and the run both work on the one stepTest created here, which has to exist
// before either.
UcTestStep::UcTestStep(Motor_Driver& driver, StepRig rig, QWidget* parent)
    : QWidget(parent), stepTest(new StepTest(this)), ui(std::make_unique<Ui::UcTestStep>()),
      m_driver(driver), m_grid(new StepGridModel(*stepTest, this)),
      m_refresh(new ShownRefresh(this, [this] { Refresh(); })),
      m_run(std::make_unique<StepTestRun>(*stepTest, std::move(rig)))
{
    ui->setupUi(this);
    stepTest->setObjectName(QStringLiteral("ucStep"));
    stepTest->Load();

    ui->dtgStep->setModel(m_grid);
    ui->dtgStep->setItemDelegateForColumn(StepGridModel::ProgressColumn,
                                          new StepProgressDelegate(ui->dtgStep));
    QHeaderView* header = ui->dtgStep->horizontalHeader();
    header->setSectionsClickable(false);
    // This minimum holds for every column, so it is set to the smallest of the three widths; the
    // value and hold columns merely start wider, at 120 and 80 pixels.
    header->setMinimumSectionSize(kProgressMinWidth);
    header->resizeSection(StepGridModel::ValueColumn, kValueMinWidth * 2);
    header->resizeSection(StepGridModel::HoldColumn, kHoldMinWidth * 2);
    ui->dtgStep->verticalHeader()->setDefaultSectionSize(ui->dtgStep->fontMetrics().height() + 6);
    // The count box is committed when it loses focus, which eventFilter sees.
    ui->txbRepCount->installEventFilter(this);

    connect(ui->btnGo, &QPushButton::clicked, this, &UcTestStep::ButtonGo_Click);
    connect(ui->btnSetTraj, &QPushButton::clicked, this, &UcTestStep::ButtonSetTraj_Click);
    connect(ui->btnSetPos, &QPushButton::clicked, this, &UcTestStep::ButtonSet_Click);
    connect(ui->dtgStep, &QWidget::customContextMenuRequested, this, &UcTestStep::ShowContextMenu);
    connect(m_grid, &StepGridModel::Edited, this, &UcTestStep::DataGrid_CellEditEnding);
    connect(ui->dtgStep->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &UcTestStep::SelectionChanged);
    connect(m_grid, &QAbstractItemModel::modelReset, this, [this] {
        // A new list brings a new selection model state: follow it again.
        SelectionChanged();
    });
    for (QAction* item : {ui->mnuAdd, ui->mnuDel, ui->mnuStop})
    {
        connect(item, &QAction::triggered, this, [this, item] { MenuItem_Click(item); });
    }
    // Refresh also switches this radio button; the m_showing test keeps such a change from being
    // written back to the model as if the user had clicked.
    connect(ui->optRep, &QRadioButton::toggled, this, [this](bool on) {
        if (!m_showing)
        {
            stepTest->set_Repeat(on);
        }
    });
    m_refresh->Watch(stepTest);
    Refresh();
}

UcTestStep::~UcTestStep()
{
    // The test ends with the page that started it; its thread touches the model until then.
    m_run.reset();
}

QLineEdit* UcTestStep::txbTrajVel() const
{
    return ui->txbTrajVel;
}

QLineEdit* UcTestStep::txbTrajAcc() const
{
    return ui->txbTrajAcc;
}

QLineEdit* UcTestStep::txbPos() const
{
    return ui->txbPos;
}

QPushButton* UcTestStep::btnSetTraj() const
{
    return ui->btnSetTraj;
}

// Follows the thread, not the Start flag: after the stop button it stays true until the hold in
// progress has finished.
bool UcTestStep::TestRunning() const
{
    return m_run->Running();
}

void UcTestStep::StopTest()
{
    m_run->Interrupt();
}

// The event is only observed, never swallowed, so the line edit still does its own focus handling.
bool UcTestStep::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->txbRepCount && event->type() == QEvent::FocusOut)
    {
        CommitRepCount();
    }
    return QWidget::eventFilter(watched, event);
}

// Stores the typed count if it is a whole number from 0 to 2147483647 and returns whether it did.
// 3000000000 fits the 64-bit parse but not the model's int, so it is refused and the model keeps
// its previous count. On success the box is rewritten from the model, so it shows the count
// actually held.
bool UcTestStep::CommitRepCount()
{
    const std::optional<std::int64_t> count =
        NumberText::ParseInt64(ui->txbRepCount->text().toStdString(), NumberText::Style::Integer);
    if (!count || *count < 0 || *count > std::numeric_limits<int>::max())
    {
        // Kept as typed, so the start that reads it can say what it refuses.
        return false;
    }
    stepTest->set_RepCount(static_cast<int>(*count));
    ui->txbRepCount->setText(QString::number(stepTest->RepCount()));
    return true;
}

// Describes the first step that cannot be run, or returns an empty string when there is none.
// Empty rows and stop rows carry no target to check and are skipped. Numbering is for the user and
// starts at 1: a bad "abc" at index 2 is reported as 第 3 步 "abc".
QString UcTestStep::BadStep() const
{
    const auto items = stepTest->Items();
    for (std::size_t i = 0; items && i < items->size(); ++i)
    {
        const StepParamerer& step = *(*items)[i];
        if (step.Value().isEmpty() || step.IsStop())
        {
            continue;
        }
        const std::optional<double> target = StepTest::ReadTarget(step.Value());
        // The limit applies to both directions and is itself still allowed.
        if (!target || std::fabs(*target) > kTargetLimit)
        {
            return QStringLiteral("第 %1 步").arg(i + 1) + QStringLiteral(" \"") + step.Value() +
                   QLatin1Char('"');
        }
    }
    return QString();
}

void UcTestStep::Refuse(const QString& text)
{
    Global::LogInfo(text, QStringLiteral("UcTestStep"));
    Global::ShowNotify(this, kStepTitle, text, NotificationType::Warning);
}

void UcTestStep::ButtonGo_Click()
{
    const bool start = !stepTest->Start();
    if (start && m_run->Running())
    {
        // The last test's thread still finishes its hold: one test at a time.
        return;
    }
    if (!start)
    {
        // The button lets a hold in progress finish; closing the window does not.
        m_run->EndAfterHold();
        stepTest->Reset();
        // This gives mouse input back to the grid and both radio buttons, so the three attributes
        // have to be set again after it, not before.
        LockForTest(false);
        // Pointer input comes back when the thread has ended (TestEnded).
        ui->dtgStep->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        ui->optRep->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        ui->optCnt->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        Refresh();
        return;
    }
    // The commit comes first in the condition so that a valid count is stored in repeat mode too.
    // An unreadable count blocks the start only when the test is not set to repeat.
    if (!CommitRepCount() && !stepTest->Repeat())
    {
        Refuse(QStringLiteral("次数 \"") + ui->txbRepCount->text() +
               QStringLiteral("\" 无效 (应为 0 或更大的整数), 未开始"));
        return;
    }
    if (const QString bad = BadStep(); !bad.isEmpty())
    {
        // A target that does not read would hold the test on that step with nothing sent, and
        // one out of range would drive the motor toward it: neither starts.
        Refuse(bad + QStringLiteral(" 角度无效 (应为 -%1 到 %1 rad), 未开始")
                         .arg(QString::fromStdString(NumberText::Format(kTargetLimit, "0"))));
        return;
    }
    stepTest->Save();
    stepTest->set_Start(true);
    LockForTest(true);
    // Captured by value, the number ties the end notice to this run. If the end of run 1 is still
    // queued when run 2 starts, TestEnded compares 1 with 2 and leaves the new run's lock in
    // place.
    const std::uint64_t generation = ++m_generation;
    m_run->Begin(
        [this, generation] { PostQueued(this, [this, generation] { TestEnded(generation); }); });
    Refresh();
}

// Switches the page between editing and running. Call it after the count and the repeat choice are
// settled, since the progress range is taken from them.
void UcTestStep::LockForTest(bool running)
{
    ui->btnGo->setText(running ? kStopText : kStartText);
    m_grid->SetReadOnly(running);
    ui->dtgStep->setEditTriggers(running ? QAbstractItemView::NoEditTriggers
                                         : QAbstractItemView::DoubleClicked |
                                               QAbstractItemView::EditKeyPressed |
                                               QAbstractItemView::AnyKeyPressed);
    for (QWidget* w : {static_cast<QWidget*>(ui->dtgStep), static_cast<QWidget*>(ui->optRep),
                       static_cast<QWidget*>(ui->optCnt)})
    {
        w->setAttribute(Qt::WA_TransparentForMouseEvents, running);
    }
    // Repeating has no end to show progress towards.
    const bool busy = running && stepTest->Repeat();
    // Qt shows a progress bar with range 0 to 0 as a busy indicator. A count of 0 would give the
    // same range by accident, so the maximum is at least 1 unless the test repeats.
    ui->prbRep->setRange(0, busy ? 0 : std::max(1, stepTest->RepCount()));
}

void UcTestStep::TestEnded(std::uint64_t generation)
{
    if (generation != m_generation)
    {
        return;
    }
    stepTest->set_Start(false);
    LockForTest(false);
    Refresh();
}

// Works in two passes: the first finds both parameter rows and checks both texts, the second
// writes. Velocity goes first; if its write fails, acceleration is not sent, but a failed
// acceleration write leaves the velocity already sent.
void UcTestStep::ButtonSetTraj_Click()
{
    if (m_driver.IsTrace())
    {
        return;
    }
    const Motor_ParameterSnapshot sdos = m_driver.ParamManager().SDOs();
    struct Target
    {
        std::uint16_t Code;
        QLineEdit* Box;
        QString Caption;
        Motor_ParameterPtr Row;
    };
    std::array<Target, 2> targets = {
        Target{kTrajVelCode, ui->txbTrajVel, QStringLiteral("速度(rad/s)"), nullptr},
        Target{kTrajAccCode, ui->txbTrajAcc, QStringLiteral("加速度(rad/s)"), nullptr}};
    // Both values are checked before either is sent: a half-set trajectory is not what the
    // user asked for.
    for (Target& target : targets)
    {
        // Only the entry at subindex 0 counts, and null rows are passed over. Without a parameter
        // table no row is found, which ends in the same notice as a missing object.
        if (sdos)
        {
            const auto row = std::find_if(sdos->begin(), sdos->end(), [&](const auto& r) {
                return r && r->Code() == target.Code && r->SubIndex() == 0;
            });
            target.Row = row == sdos->end() ? nullptr : *row;
        }
        if (!target.Row)
        {
            Global::ShowNotify(this, kTrajTitle,
                               QStringLiteral("参数表中没有对象 0x") +
                                   QString::number(target.Code, 16).toUpper() +
                                   QStringLiteral(", 未发送"),
                               NotificationType::Warning);
            return;
        }
        const std::optional<double> value = BindingFormat::ParseDouble(target.Box->text());
        if (!value || !std::isfinite(*value))
        {
            Global::ShowNotify(this, kTrajTitle, target.Caption + QStringLiteral(": 请输入数字"),
                               NotificationType::Warning);
            return;
        }
    }
    for (const Target& target : targets)
    {
        // The write takes the row, not the text, so the set value must be in the row first. It
        // stays there when the write fails.
        target.Row->set_ValSet(target.Box->text());
        if (!m_driver.WriteSdoParameter(target.Row, false))
        {
            Global::ShowNotify(this, kTrajTitle,
                               target.Caption + QStringLiteral(": ") +
                                   target.Row->Status().value_or(QStringLiteral("发送失败")),
                               NotificationType::Error);
            return;
        }
    }
}

void UcTestStep::ButtonSet_Click()
{
    // Only a finite value a float32 holds is sent: NaN or 1e39 would reach the drive as NaN or
    // an infinite target.
    const std::optional<double> pos = StepTest::ReadTarget(ui->txbPos->text());
    if (!pos || std::fabs(*pos) > kTargetLimit)
    {
        Refuse(QStringLiteral("角度 \"") + ui->txbPos->text() +
               QStringLiteral("\" 无效 (应为 -%1 到 %1 rad), 未发送")
                   .arg(QString::fromStdString(NumberText::Format(kTargetLimit, "0"))));
        return;
    }
    m_driver.SDO_SetPosition(*pos);
}

// The position is relative to the grid's viewport, as Qt reports it for scroll areas, so it is
// mapped from there and not from the grid, whose headers would shift the menu.
void UcTestStep::ShowContextMenu(const QPoint& at)
{
    if (m_run->Running())
    {
        return;
    }
    QMenu menu(this);
    menu.addAction(ui->mnuAdd);
    menu.addAction(ui->mnuDel);
    menu.addSeparator();
    menu.addAction(ui->mnuStop);
    menu.exec(ui->dtgStep->viewport()->mapToGlobal(at));
}

// The running check is repeated here because the actions can be triggered after the menu was
// opened. With no current cell the row is -1, which is passed on to the model as it is.
void UcTestStep::MenuItem_Click(QAction* item)
{
    if (m_run->Running())
    {
        return; // the list is the test's while it runs
    }
    const QModelIndex current = ui->dtgStep->currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    if (item == ui->mnuAdd)
    {
        stepTest->InsertStepAfter(row);
    }
    else if (item == ui->mnuDel)
    {
        stepTest->RemoveStep(row);
    }
    else if (item == ui->mnuStop)
    {
        stepTest->SetStopStep(row);
    }
    stepTest->Save();
    Refresh();
}

void UcTestStep::DataGrid_CellEditEnding()
{
    stepTest->Save();
}

// Moves made by Refresh, including the model reset it may cause, are ignored; otherwise showing
// the model would overwrite its own current index.
void UcTestStep::SelectionChanged()
{
    if (m_showing)
    {
        return;
    }
    const QModelIndex current = ui->dtgStep->currentIndex();
    stepTest->set_CurIndex(current.isValid() ? current.row() : -1);
}

void UcTestStep::Refresh()
{
    // The steps are watched again only when the list object itself has changed, not on each
    // refresh.
    if (const StepItems items = stepTest->Items(); items != m_watched)
    {
        // Each step's progress is its own: a new list is watched step by step.
        m_watched = items;
        for (const StepParamererPtr& step : *items)
        {
            m_refresh->Watch(step.get());
        }
    }
    // From here to the end of the method, widget signals come from this code and not from the
    // user; the handlers for selection and repeat test this flag.
    m_showing = true;
    m_grid->Refresh();
    const int index = stepTest->CurIndex();
    if (index >= 0 && index < m_grid->rowCount())
    {
        // Selecting always goes to column 0, so it is skipped when the row is already right;
        // otherwise each progress update would pull the user's cell back to the first column.
        if (ui->dtgStep->currentIndex().row() != index)
        {
            ui->dtgStep->setCurrentIndex(m_grid->index(index, 0));
        }
    }
    else
    {
        ui->dtgStep->clearSelection();
    }
    ui->optRep->setChecked(stepTest->Repeat());
    ui->optCnt->setChecked(!stepTest->Repeat());
    // While the user is typing, a refresh must not replace the half-entered count.
    if (!ui->txbRepCount->hasFocus())
    {
        ui->txbRepCount->setText(QString::number(stepTest->RepCount()));
    }
    // A maximum of 0 means the busy indicator is showing, and setting a maximum or value would end
    // it.
    if (ui->prbRep->maximum() > 0)
    {
        ui->prbRep->setMaximum(std::max(1, stepTest->RepCount()));
        // Clamped before the conversion to int: with a count of 5, a progress of 7 shows as 5 and
        // 2.5 shows as 2.
        ui->prbRep->setValue(
            static_cast<int>(std::min<double>(stepTest->CurNum(), ui->prbRep->maximum())));
    }
    m_showing = false;
}
