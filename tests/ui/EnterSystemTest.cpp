#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSemaphore>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "DriveWire.h"
#include "MainWindowSystemFixture.h"
#include "ToolButtons.h"
#include "device/engine/Motor_CanFrame.h"
#include "stores/Motor_ParamManager.h"
#include "stores/Motor_ParamManager_eth.h"
#include "ui/device/RowListModel.h"
#include "ui/device/UcServoParam.h"
#include "ui/device/UcServoParamEth.h"
#include "ui/template/WinTemplate.h"

// Enter in a text box of a tool window presses no button: over the whole main window, in both
// link layouts, every tool window is opened through the tool bar and every visible, enabled line
// edit in it gets a text and Enter, typed into the focused box. Neither the simulated drive nor
// the simulated slaves may receive anything but reads. The boxes that have an Enter action of
// their own (the parameter grids' set-value boxes) send exactly their own write.
namespace {

// How long after an Enter the test listens for what it may have sent: a command goes out within
// milliseconds of the key; the margin is one a loaded two-core machine keeps.
constexpr int kListenMs = 300;
// A run-mode switch's pauses and writes are over by then.
constexpr int kSwitchSettleMs = 1500;

// A read moves nothing and the link asks for some on its own; everything else a drive receives
// is a command.
bool IsCanCommand(const drivesim::Received& r)
{
    if (r.What != drivesim::Received::Kind::Frame)
    {
        return false;
    }
    switch (static_cast<CANCOM_MODE>(r.Type))
    {
    case CANCOM_MODE::DEVICE_ID:
    case CANCOM_MODE::FEEDBACK:
    case CANCOM_MODE::PARAM_READ:
    case CANCOM_MODE::SDO_READ:
    case CANCOM_MODE::PARAM_INFO:
        return false;
    default:
        return true;
    }
}

bool IsEthRead(const std::string& call)
{
    return call.find("Read") != std::string::npos || call.find("read") != std::string::npos;
}

class EnterSystemTest : public MainWindowSystemTest
{
protected:
    // What the drive or the slaves received since the last Forget(), reads left out, one line
    // each.
    std::vector<std::string> Sent() const
    {
        std::vector<std::string> out;
        if (sim != nullptr)
        {
            for (const drivesim::Received& r : sim->ReceivedLog())
            {
                if (IsCanCommand(r))
                {
                    std::ostringstream line;
                    line << drivewire::Wire{r.Type, r.Data};
                    out.push_back(line.str());
                }
            }
        }
        for (const std::string& call : m_sim.Calls())
        {
            if (!IsEthRead(call))
            {
                out.push_back(call);
            }
        }
        return out;
    }

    void Forget()
    {
        if (sim != nullptr)
        {
            sim->ClearReceived();
        }
        m_sim.clear_calls();
    }

    // Gives [in] box a text and Enter as the user does: a click into it, the old text selected
    // and typed over, Enter into the focused box.
    static void TypeAndEnter(QLineEdit* box, const QString& text)
    {
        QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
        if (!box->hasFocus())
        {
            // A box inside a composite control (a spin box) takes the focus through its owner.
            box->setFocus(Qt::MouseFocusReason);
        }
        QWidget* focused = QApplication::focusWidget();
        ASSERT_EQ(focused, box) << "the box did not take the focus";
        QTest::keyClick(focused, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(focused, text);
        QTest::keyClick(focused, Qt::Key_Return);
    }

    // The boxes tried, by object name (or their owner's), and the boxes themselves.
    std::vector<std::string> tried;
    std::vector<QLineEdit*> m_typed;

    // Opens every tool window the tool bar offers now, types into each of its boxes and checks
    // that nothing went out; returns how many windows were opened.
    void EnterInEveryBox(int& windows)
    {
        windows = 0;
        for (const auto& [tool, button] : kToolButtons)
        {
            auto* b = window->findChild<QAbstractButton*>(QString::fromLatin1(button));
            if (b == nullptr || !b->isVisible() || !b->isEnabled())
            {
                continue;
            }
            SCOPED_TRACE(button);
            QWidget* page = OpenPage<QWidget>(button, tool);
            ASSERT_NE(page, nullptr);
            WinTemplate* host = window->ToolWindow(tool);
            host->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(host));
            ++windows;
            // Every tab of the window in turn, so the boxes behind the other tabs are typed into
            // too.
            std::vector<std::pair<QTabBar*, int>> tabs{{nullptr, 0}};
            for (QTabWidget* tabWidget : host->findChildren<QTabWidget*>())
            {
                for (int t = 0; t < tabWidget->count(); ++t)
                {
                    tabs.emplace_back(tabWidget->tabBar(), t);
                }
            }
            for (const auto& [bar, t] : tabs)
            {
                if (bar != nullptr && bar->isVisible() && bar->isTabEnabled(t))
                {
                    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(t).center());
                }
                EnterInShownBoxes(host);
            }
            // The motion panels show some boxes only in their run mode: each mode chosen in the
            // run-mode list, as the user does, then the boxes it shows (what the switch itself
            // sends is not the boxes').
            if (auto* modes = host->findChild<QComboBox*>(QStringLiteral("cboRunMode"));
                modes != nullptr && modes->isVisible() && modes->isEnabled())
            {
                for (int m = 0; m < modes->count(); ++m)
                {
                    if (modes->currentIndex() != m)
                    {
                        ChooseInPopup(modes, m);
                    }
                    QTest::qWait(kSwitchSettleMs);
                    EnterInShownBoxes(host);
                }
            }
            host->close();
        }
    }

    // Types into every visible, enabled box of [in] host not tried yet.
    void EnterInShownBoxes(WinTemplate* host)
    {
        {
            for (QLineEdit* box : host->findChildren<QLineEdit*>())
            {
                if (!box->isVisible() || !box->isEnabled() || box->isReadOnly() ||
                    std::find(m_typed.begin(), m_typed.end(), box) != m_typed.end())
                {
                    continue;
                }
                m_typed.push_back(box);
                const std::string name =
                    (box->objectName().isEmpty() ? box->parentWidget()->objectName()
                                                 : box->objectName())
                        .toStdString();
                SCOPED_TRACE(name);
                tried.push_back(name);
                Forget();
                TypeAndEnter(box, QStringLiteral("1"));
                QTest::qWait(kListenMs);

                EXPECT_TRUE(host->isVisible()) << "Enter closed the window";
                EXPECT_EQ(Sent(), std::vector<std::string>{}) << "Enter in " << name;
                EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "Enter opened a dialog";
                if (QWidget* modal = QApplication::activeModalWidget())
                {
                    modal->close();
                }
            }
        }
    }

    // Opens the set-value box of the first writable number row of [in] grid with the
    // permission [in] prop (and, unless empty, the name [in] name) with a click, types the row's
    // current value (its default before a read) and Enter; returns the row's model index.
    QModelIndex EnterSetValue(QTableView* grid, const QString& prop, const QString& name = {})
    {
        grid->window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(grid->window()));
        auto* model = static_cast<RowGridModel*>(grid->model());
        const int setColumn = model->ColumnOf(ParamColumn::ValSet);
        const int propColumn = model->ColumnOf(ParamColumn::Prop);
        const int valueColumn = model->ColumnOf(ParamColumn::Value);
        const int defaultColumn = model->ColumnOf(ParamColumn::Default);
        const int nameColumn = model->ColumnOf(ParamColumn::Name);
        for (int r = 0; r < model->rowCount(); ++r)
        {
            const QModelIndex cell = model->index(r, setColumn);
            if ((!prop.isEmpty() && model->index(r, propColumn).data().toString() != prop) ||
                (!name.isEmpty() && model->index(r, nameColumn).data().toString() != name) ||
                !(cell.flags() & Qt::ItemIsEditable))
            {
                continue;
            }
            QString text = model->index(r, valueColumn).data().toString();
            if (text.isEmpty() && defaultColumn >= 0)
            {
                text = model->index(r, defaultColumn).data().toString();
            }
            bool number = false;
            text.toLongLong(&number);
            if (!number)
            {
                continue;
            }
            grid->scrollTo(cell);
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                              grid->visualRect(cell).center());
            auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            EXPECT_NE(box, nullptr) << "no set-value box opened";
            if (box == nullptr)
            {
                return {};
            }
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(box, text);
            QTest::keyClick(box, Qt::Key_Return);
            return cell;
        }
        ADD_FAILURE() << "no writable row among " << model->rowCount();
        return {};
    }
};

// ---- EtherCAT ----

class EnterEthSystemTest : public EnterSystemTest
{};

TEST_F(EnterEthSystemTest, EnterInAnyBoxOfAnyToolWindowSendsNothing)
{
    ConnectBus();
    Unlock();
    int windows = 0;
    EnterInEveryBox(windows);
    // The EtherCAT layout unlocked: the service pages are among them.
    EXPECT_GE(windows, 7);
    // The boxes whose Enter once started the motor or sent the other box's speed.
    for (const char* name : {"txbVel1", "txbVel2", "txbAutoStop", "txbPos1", "txbPos2"})
    {
        EXPECT_NE(std::find(tried.begin(), tried.end(), name), tried.end()) << name;
    }
}

// The set-value box of the EtherCAT table has its own Enter action: exactly its own write.
TEST_F(EnterEthSystemTest, EnterInTheParameterTablesSetValueBoxWritesThatParameterOnly)
{
    // The shipped rows, as the page finds them in the field (the engine's store here has no
    // definitions beside the working folder, and keeps its rows when it finds none).
    {
        QSemaphore lock(1);
        const std::atomic<bool> unlocked{true};
        Motor_ParamManager_eth shipped(lock, unlocked, QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
        ASSERT_TRUE(shipped.OpenSQLiteFunParam_eth());
        driver.ParamManagerEth().set_Items(shipped.Items());
    }
    ConnectBus();
    Unlock();
    auto* page = OpenPage<UcServoParamEth>("btnParamEth", ToolPage::UcServoParamEth);
    ASSERT_NE(page, nullptr);
    auto* grid = page->findChild<QTableView*>(QStringLiteral("dtgParm"));
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(WaitUntil([grid] { return grid->model()->rowCount() > 0; }));
    Forget();
    const QModelIndex cell = EnterSetValue(grid, {});
    ASSERT_TRUE(cell.isValid());
    ASSERT_TRUE(WaitUntil([this] { return !Sent().empty(); })) << "the set value was not written";
    QTest::qWait(kListenMs);
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent.front().rfind("sdo_", 0), 0u) << sent.front();
    EXPECT_NE(sent.front().find("Write "), std::string::npos) << sent.front();
}

// ---- CAN ----

class EnterCanSystemTest : public EnterSystemTest
{
protected:
    void SetUp() override
    {
        EnterSystemTest::SetUp();
        LinkCanDrive();
    }

    void TearDown() override
    {
        MainWindowSystemTest::TearDown();
        Global::SetIsDebug(false);
    }
};

TEST_F(EnterCanSystemTest, EnterInAnyBoxOfAnyToolWindowSendsNothing)
{
    int windows = 0;
    EnterInEveryBox(windows);
    EXPECT_GE(windows, 4);
    // The boxes whose Enter once sent an MIT command.
    for (const char* name : {"txbMitTor", "txbMitPos", "txbMitVel", "txbMitKp", "txbMitKd"})
    {
        EXPECT_NE(std::find(tried.begin(), tried.end(), name), tried.end()) << name;
    }
}

TEST_F(EnterCanSystemTest, EnterInTheParameterGridsSetValueBoxWritesThatParameterOnly)
{
    auto* page = OpenPage<UcServoParam>("btnMotorParamEth", ToolPage::UcServoParam);
    ASSERT_NE(page, nullptr);
    auto* grid = page->findChild<QTableView*>(QStringLiteral("dtgParm"));
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(WaitUntil([grid] { return grid->model()->rowCount() > 0; }));
    // The values read first, so the box is given a value the drive takes.
    Click(page, "btnReadAll");
    ASSERT_TRUE(WaitUntil([page] { return !page->BulkRunning(); }));
    Forget();
    const QModelIndex cell = EnterSetValue(grid, QStringLiteral("设定"));
    ASSERT_TRUE(cell.isValid());
    ASSERT_TRUE(WaitUntil([this] { return !Sent().empty(); })) << "the set value was not written";
    QTest::qWait(kListenMs);
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent.front().rfind("type 8 ", 0), 0u) << sent.front();
}

} // namespace
