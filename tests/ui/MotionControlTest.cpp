#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "DriveSimPage.h"
#include "DriveWire.h"
#include "device/records/StepTest.h"
#include "ui/device/UcDevControl.h"
#include "ui/device/UcTestStep.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PageFactory.h"
#include "ui/motioncontrol/MotionControl.h"
#include "ui/styles/SymbolButton.h"
#include "ui/template/WinTemplate.h"

// The CAN motion-control page: opened from the main window as its own compact tool window, fresh
// after every close, its step test stopped with its window and by the emergency stop; against
// the simulated drive the position-mode switch, the jog and the link-up reaching every panel.
namespace {

using namespace drivewire;

template <class T = QWidget>
T* Find(const QWidget* root, const char* name)
{
    T* child = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

class MotionControlWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousFile = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override
    {
        window.reset();
        Global::SetSettingsFileForTest(m_previousFile);
    }

    // Opens the page with the main window's button and returns its window.
    WinTemplate* Open()
    {
        window->findChild<QAbstractButton*>(QStringLiteral("btnMoveCon"))->click();
        WinTemplate* tool = window->ToolWindow(ToolPage::MotionControl);
        EXPECT_NE(tool, nullptr);
        return tool;
    }

    Motor_Driver driver;
    PageFactory factory;
    std::unique_ptr<MainWindow> window;

private:
    QTemporaryDir m_dir;
    QString m_previousFile;
};

TEST_F(MotionControlWindowTest, OpensCompactAndFreshAfterEveryClose)
{
    window = std::make_unique<MainWindow>(driver, &factory);
    window->show();
    WinTemplate* first = Open();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("运动控制"));
    EXPECT_EQ(first->size(), QSize(420, 550));
    auto* page = qobject_cast<MotionControl*>(first->Panel());
    ASSERT_NE(page, nullptr);

    // The compact layout: run and stop over each other, the jogs beside them without a glyph,
    // the fault clear in the run-mode row, no status, sine or test section, and the position
    // page without its curve-following tab (the panel is still built).
    auto* grid = qobject_cast<QGridLayout*>(Find(page, "runButtons")->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->count(), 4);
    const struct
    {
        const char* button;
        int row;
        int column;
    } cells[] = {{"btnRun", 0, 0}, {"btnStop", 1, 0}, {"btnJogP", 0, 1}, {"btnJogN", 1, 1}};
    for (const auto& c : cells)
    {
        int row = -1;
        int column = -1;
        int rowSpan = 0;
        int columnSpan = 0;
        grid->getItemPosition(grid->indexOf(Find(page, c.button)), &row, &column, &rowSpan,
                              &columnSpan);
        EXPECT_EQ(std::pair(row, column), std::pair(c.row, c.column)) << c.button;
    }
    EXPECT_EQ(Find<SymbolButton>(page, "btnJogP")->Symbol(), 0u);
    EXPECT_EQ(Find<SymbolButton>(page, "btnJogN")->Symbol(), 0u);
    EXPECT_NE(Find<SymbolButton>(page, "btnRun")->Symbol(), 0u);
    EXPECT_EQ(Find(page, "btnRst")->parentWidget(), Find(page, "runModeRow"));
    EXPECT_EQ(Find<QLabel>(page, "lblRunMode")->text(), QStringLiteral("运行模式 "));
    for (const char* section : {"secDevInfo", "secSine", "secTest"})
    {
        EXPECT_TRUE(Find(page, section)->isHidden()) << section;
    }
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("ucDevSta")), nullptr);
    auto* positionTabs = Find<QTabWidget>(page, "tabPos");
    EXPECT_TRUE(positionTabs->isTabVisible(positionTabs->indexOf(Find(page, "tabStep"))));
    EXPECT_FALSE(positionTabs->isTabVisible(positionTabs->indexOf(Find(page, "tabCsp"))));
    EXPECT_NE(page->findChild<QWidget*>(QStringLiteral("ucCsp")), nullptr);
    for (const char* name : {"btnRun", "btnStop", "btnJogP", "btnJogN", "btnRst", "cboRunMode"})
    {
        EXPECT_TRUE(Find(page, name)->isVisible()) << name;
    }

    // Changed, then closed with its step test running: the test ends with the window.
    Find<QComboBox>(page, "cboRunMode")->setCurrentIndex(5);
    Find<QLineEdit>(page, "txbAutoStop")->setText(QStringLiteral("3"));
    page->StepModel().set_Start(true);
    first->close();
    EXPECT_FALSE(page->StepModel().Start());

    WinTemplate* second = Open();
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    auto* fresh = qobject_cast<MotionControl*>(second->Panel());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Find<QComboBox>(fresh, "cboRunMode")->currentText(), QStringLiteral("MIT控制"));
    EXPECT_EQ(Find<QLineEdit>(fresh, "txbAutoStop")->text(), QStringLiteral("10"));
    EXPECT_EQ(Find<QStackedWidget>(fresh, "tabRunMode")->currentWidget()->objectName(),
              QStringLiteral("tbiMIT"));

    // The emergency stop ends this page's step test as well as the main window's.
    fresh->StepModel().set_Start(true);
    window->StepModel()->set_Start(true);
    QSignalSpy done(window.get(), &MainWindow::EmergencyStopDone);
    window->findChild<QAbstractButton*>(QStringLiteral("btnEStop"))->click();
    ASSERT_TRUE(done.count() > 0 || done.wait(DriveSimPage::kLongWaitMs));
    EXPECT_FALSE(fresh->StepModel().Start());
    EXPECT_FALSE(window->StepModel()->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh->Control().ModeSwitchesPending() == 0; },
                                DriveSimPage::kLongWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->Control().ModeSwitchesPending() == 0; },
                                DriveSimPage::kLongWaitMs));
}

class MotionControlTest : public DriveSimPage
{
protected:
    // A page in its tool window, shown and active.
    MotionControl& Show()
    {
        auto* page = new MotionControl(driver);
        windows.push_back(
            std::make_unique<WinTemplate>(page, QStringLiteral("运动控制"), 420, 550));
        windows.back()->show();
        windows.back()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(windows.back().get()));
        return *page;
    }
    std::vector<Wire> Frames(bool withReads = true) const { return RunFrames(*sim, withReads); }
    bool WaitFrames(std::size_t count) const
    {
        return QTest::qWaitFor([&] { return Frames().size() >= count; }, kLongWaitMs);
    }
    int Count(const Wire& wire) const
    {
        int n = 0;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            n += r.What == drivesim::Received::Kind::Frame && r.Type == wire.Type &&
                 r.Data == wire.Data;
        }
        return n;
    }
    void TearDown() override
    {
        controls.clear();
        windows.clear();
        DriveSimPage::TearDown();
    }

    std::vector<std::unique_ptr<WinTemplate>> windows;
    std::vector<std::unique_ptr<UcDevControl>> controls;
};

TEST_F(MotionControlTest, PositionModeSendsThePresetThenTheSwitchAndOffersTheStepTestOnly)
{
    Connect();
    sim->UpdateMotor(kDrive, [](drivesim::SimMotor& m) { m.Position = 0.75f; });
    MotionControl& page = Show();
    const std::shared_ptr<Motor_Parameter> row = driver.Data.MotorStatus.MechPosRow.Get();
    ASSERT_NE(row, nullptr);
    sim->ClearReceived();
    QSignalSpy done(&page.Control(), &UcDevControl::ModeSwitchDone);
    Find<QComboBox>(&page, "cboRunMode")->setCurrentIndex(1);
    ASSERT_TRUE(done.wait(kLongWaitMs));
    EXPECT_EQ(Find<QStackedWidget>(&page, "tabRunMode")->currentWidget()->objectName(),
              QStringLiteral("tbiPos"));
    EXPECT_EQ(Find<QTabWidget>(&page, "tabPos")->currentWidget()->objectName(),
              QStringLiteral("tabStep"));
    const Wire read{9,
                    {static_cast<std::uint8_t>(row->Code()),
                     static_cast<std::uint8_t>(row->Code() >> 8), 0, 0, 0, 0, 0, 0}};
    EXPECT_EQ(Frames(), (std::vector<Wire>{
                            read, {18, Sdo(0x7013, F32(0.75))}, kStop, ModeWrite(1), kModeRead}));
    EXPECT_EQ(page.Control().StepPanel().txbPos()->text(), row->Value().value_or(QString()));
    EXPECT_EQ(sim->Motor(kDrive)->PositionTarget, 0.75f);
    EXPECT_EQ(sim->Motor(kDrive)->RunMode, 1);
}

TEST_F(MotionControlTest, JogButtonsJogWhileHeldInEitherDirection)
{
    Connect();
    MotionControl& page = Show();
    const struct
    {
        const char* button;
        Wire on;
    } cases[] = {{"btnJogP", kJogPlus}, {"btnJogN", kJogMinus}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.button);
        sim->ClearReceived();
        auto* button = Find(&page, c.button);
        QTest::mousePress(button, Qt::LeftButton);
        ASSERT_TRUE(WaitFrames(1));
        EXPECT_TRUE(page.Control().ActiveJog().has_value());
        QTest::mouseRelease(button, Qt::LeftButton);
        ASSERT_TRUE(WaitFrames(2));
        EXPECT_FALSE(page.Control().ActiveJog().has_value());
        EXPECT_EQ(Frames(false), (std::vector<Wire>{c.on, kJogOff}));
        EXPECT_TRUE(Find(&page, "btnRst")->hasFocus());
    }
}

// With the main window's panel and two motion pages open, one of them closed: every combo follows
// the drive's mode, and only the shown panels send the switch, once each.
TEST_F(MotionControlTest, ALinkUpReachesEveryPanelAndOnlyTheShownOnesSwitch)
{
    Connect();
    controls.push_back(std::make_unique<UcDevControl>(driver));
    UcDevControl& main = *controls.back();
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    MotionControl& closed = Show();
    windows.back()->close();
    MotionControl& open = Show();

    sim->ClearReceived();
    driver.Data.FeedBack.set_RunMode(TRYRUN_MODE::速度模式);
    QSignalSpy mainDone(&main, &UcDevControl::ModeSwitchDone);
    QSignalSpy openDone(&open.Control(), &UcDevControl::ModeSwitchDone);
    driver.OnStateChanged.Raise(EVMODE::COMMSTA, QVariant(true));
    for (QWidget* panel : std::initializer_list<QWidget*>{&main, &closed, &open})
    {
        EXPECT_EQ(Find<QComboBox>(panel, "cboRunMode")->currentText(), QStringLiteral("速度模式"));
    }
    EXPECT_EQ(closed.Control().ModeSwitchesPending(), 0);
    ASSERT_TRUE(mainDone.count() > 0 || mainDone.wait(kLongWaitMs));
    ASSERT_TRUE(openDone.count() > 0 || openDone.wait(kLongWaitMs));
    EXPECT_EQ(Count(kStop), 2);
    EXPECT_EQ(Count(ModeWrite(2)), 2);
    EXPECT_EQ(sim->Motor(kDrive)->RunMode, 2);

    // The timed stop's end reaches the closed page's step test too.
    closed.StepModel().set_Start(true);
    open.StepModel().set_Start(true);
    driver.OnStateChanged.Raise(EVMODE::AUTO, QVariant(false));
    EXPECT_FALSE(closed.StepModel().Start());
    EXPECT_FALSE(open.StepModel().Start());
}

} // namespace
