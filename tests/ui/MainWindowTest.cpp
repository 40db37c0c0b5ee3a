/*
 * Builds the main window on a driver that has no device behind it, works it through its buttons,
 * password box and link event, and compares what the window shows and does with expected lists and
 * tables. The fixture points the settings at a temporary file and usually hands the window a
 * factory of placeholder pages, so layout, window handling and the emergency stop are tested apart
 * from the real pages. Short text scripts bring the window into a link and lock state, and the
 * visible controls are then read back as a sorted list of names. The driver belongs to the fixture
 * and outlives the windows built on it, so tests that loop over several windows reset the driver
 * state that the previous round may have left.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "ToolButtons.h"
#include "core/App.h"
#include "core/Global.h"
#include "core/LogLineList.h"
#include "core/WindowPlacement.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/StepTestRun.h"
#include "records/StepTest.h"
#include "ui/device/UcTestStep.h"
#include "ui/main/MainWindow.h"
#include "ui/main/PageFactory.h"
#include "ui/styles/GlyphMap.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/Toast.h"

namespace {

// Counts the pages it builds and the panels it initialises.
class CountingFactory : public PageFactory
{
public:
    // Gives the tool window a placeholder that carries the real page's class name, which is what
    // the tests compare. MakePanel is not overridden here, so the embedded panels still come from
    // PageFactory.
    QWidget* MakePage(ToolPage page, Motor_Driver& /*driver*/) override
    {
        // A missing key starts at 0, so the first build of a page gives 1 and a rebuild after
        // closing gives 2.
        ++pages[page];
        return new PagePlaceholder(QString::fromLatin1(InfoOf(page).ClassName));
    }
    // Records the call and leaves out the base class's initialisation. The order of the entries
    // matters, since the first test compares the whole list.
    void InitPanel(MainPanel panel, QWidget* widget) override
    {
        inits.push_back(panel);
        // Guards against a panel being initialised with the widget of another one.
        EXPECT_EQ(widget->property("pageClass").toString(),
                  QString::fromLatin1(ClassNameOf(panel)));
    }

    std::map<ToolPage, int> pages;
    std::vector<MainPanel> inits;
};

// Sees the platform drags instead of starting them.
class TestWindow : public MainWindow
{
public:
    using MainWindow::MainWindow;
    // Counts the drags asked for; one press on the title strip must add exactly one.
    int moves = 0;
    std::vector<Qt::Edges> resizes;

protected:
    // Both overrides leave out the base call, so no window-system drag starts that would take over
    // the mouse in the middle of a test.
    void RequestSystemMove() override { ++moves; }
    void RequestSystemResize(Qt::Edges edges) override { resizes.push_back(edges); }
};

// The controls whose visibility follows the link and the access lock.
const QStringList kWatched = {
    QStringLiteral("btnComm"),       QStringLiteral("btnMotorParamEth"),
    QStringLiteral("btnOsc"),        QStringLiteral("btnMoveCon"),
    QStringLiteral("btnMotorParam"), QStringLiteral("btnAngle"),
    QStringLiteral("btnCoder"),      QStringLiteral("btnLog"),
    QStringLiteral("btnParamEth"),   QStringLiteral("btnFoeEth"),
    QStringLiteral("btnMoveEth"),    QStringLiteral("btnZeroEth"),
    QStringLiteral("btnZeroEth2"),   QStringLiteral("btnOtaUart"),
    QStringLiteral("btnLogin"),      QStringLiteral("passwordBox"),
    QStringLiteral("otaButton"),     QStringLiteral("ucErr"),
    QStringLiteral("ucErrEth"),
};

const QString kCode = QStringLiteral("52706143");

// Holds one driver, one factory and at most one window at a time for a test. Make() has to run
// before Child(), Shown() or Run(), because these look into m_window; tests that build a window of
// their own search that window directly.
class MainWindowTest : public ::testing::Test
{
protected:
    // The settings file is a process-wide choice, so the previous one is remembered before it is
    // replaced. This must happen before a window is built, as the window reads its stored
    // placement while it is constructed.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousFile = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override
    {
        // The window goes while the temporary settings file is still in force, so nothing it saves
        // on its way out can land in the previous file.
        m_window.reset();
        Global::SetSettingsFileForTest(m_previousFile);
        // The debug switch is global as well; clearing it here keeps a test that stopped halfway
        // from changing the start state of the next one.
        Global::SetIsDebug(false);
    }

    // Replaces the fixture's window. The new window is constructed before the assignment destroys
    // the old one, so for a moment both exist on the same driver; a test that must avoid this
    // resets m_window first. The returned reference holds until the next call or reset.
    TestWindow& Make()
    {
        m_window = std::make_unique<TestWindow>(m_driver, &m_factory);
        return *m_window;
    }

    // Searches the whole widget tree by object name. An unknown name is recorded as a failure and
    // comes back as null.
    template <class T = QWidget>
    T* Child(const QString& name) const
    {
        T* child = m_window->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << name.toStdString();
        return child;
    }

    // Lists the watched controls that are not hidden, in sorted order, so that the result can be
    // compared with Sorted() whatever the order of kWatched.
    QStringList Shown() const
    {
        QStringList out;
        for (const QString& name : kWatched)
        {
            // isHidden() looks at the control's own flag. isVisible() would be false for
            // everything here as long as the window itself has not been shown.
            if (!Child(name)->isHidden())
            {
                out << name;
            }
        }
        out.sort();
        return out;
    }

    // Takes 1 for CAN and 2 for EtherCAT. The driver's type is set before the event is raised, so
    // a listener that asks the driver sees the new link; while the window is being built the order
    // is the other way round.
    void SwitchLink(int type)
    {
        m_driver.set_ConnectType(type);
        m_driver.OnCommunicate.Raise(type);
    }

    // Runs a script of actions: "can", "eth" (the connection page's link buttons), "login",
    // "type:<text>" ('~' stands for a blank), "enter", "f5" (any key but Enter).
    void Run(const QString& script)
    {
        auto* box = Child<QLineEdit>(QStringLiteral("passwordBox"));
        // Empty parts are dropped, so an empty script does nothing and the case checks the window
        // as it was built. Since blanks separate the actions, typed text cannot contain one
        // directly.
        for (const QString& token : script.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        {
            if (token == QLatin1String("can"))
            {
                SwitchLink(1);
            }
            else if (token == QLatin1String("eth"))
            {
                SwitchLink(2);
            }
            else if (token == QLatin1String("login"))
            {
                // click() also works on a button whose window is not shown, so scripts can run
                // before show().
                Child<QAbstractButton>(QStringLiteral("btnLogin"))->click();
            }
            else if (token.startsWith(QLatin1String("type:")))
            {
                // Cuts off the five characters of "type:" and then puts the blanks back:
                // "type:12~" becomes "12" followed by one blank. setText replaces what the box
                // held before instead of adding to it.
                box->setText(token.mid(5).replace(QLatin1Char('~'), QLatin1Char(' ')));
            }
            else if (token == QLatin1String("enter"))
            {
                QTest::keyClick(box, Qt::Key_Return);
            }
            else if (token == QLatin1String("f5"))
            {
                QTest::keyClick(box, Qt::Key_F5);
            }
            else
            {
                // A misspelt action fails the test; skipped silently, it would leave a case
                // checking a state that was not reached.
                ADD_FAILURE() << "unknown action " << token.toStdString();
            }
        }
    }

    // Reads the placement text from the settings file now in force; an empty string means that
    // none was stored.
    static QString Stored()
    {
        return Global::ReadAppSettings<QString>(MainWindow::kSettingsSection,
                                                WindowPlacement::kValueName, QString());
    }

    QTemporaryDir m_dir;
    QString m_previousFile;
    Motor_Driver m_driver;
    CountingFactory m_factory;
    // Declared after the driver and the factory, so it is destroyed before them even without
    // TearDown; the window works with both.
    std::unique_ptr<TestWindow> m_window;
};

// Takes a copy because sort() works in place, which leaves the shared constants and the case
// tables as they are.
QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// What EtherCAT shows while locked. The service lists further down hold what the right code adds,
// and the tests join the two with +.
const QStringList kEthBase = {QStringLiteral("btnComm"),    QStringLiteral("btnParamEth"),
                              QStringLiteral("btnMoveEth"), QStringLiteral("btnZeroEth"),
                              QStringLiteral("btnLogin"),   QStringLiteral("ucErrEth")};
const QStringList kCanBase = {QStringLiteral("btnComm"),  QStringLiteral("btnMotorParamEth"),
                              QStringLiteral("btnOsc"),   QStringLiteral("btnMoveCon"),
                              QStringLiteral("btnLogin"), QStringLiteral("ucErr")};
// Added on CAN by the right code. On this link the password box disappears at the same time, so
// kBox is not part of the unlocked state.
const QStringList kCanService = {QStringLiteral("otaButton"), QStringLiteral("btnMotorParam"),
                                 QStringLiteral("btnAngle"), QStringLiteral("btnCoder"),
                                 QStringLiteral("btnLog")};
// Added on EtherCAT by the right code, where the password box stays open. btnOtaUart is the one of
// the three that remains after a switch to CAN.
const QStringList kEthService = {QStringLiteral("btnFoeEth"), QStringLiteral("btnZeroEth2"),
                                 QStringLiteral("btnOtaUart")};
const QStringList kBox = {QStringLiteral("passwordBox")};

TEST_F(MainWindowTest, SetUpRaisesEthernetLayoutBeforeTheLinkTypeAndInitsBothFaultPanels)
{
    std::vector<int> typeAtRaise;
    QObject listener;
    // Subscribed before the window exists, because the event under test is raised while the window
    // is being built.
    m_driver.OnCommunicate.Add(&listener, [&](int type) {
        EXPECT_EQ(type, 2);
        typeAtRaise.push_back(m_driver.ConnectType());
    });
    TestWindow& window = Make();
    // Exactly one raise, made while the driver still reports 0: listeners get the new type 2 as
    // the argument and must not rely on ConnectType() during this first call.
    EXPECT_EQ(typeAtRaise, std::vector<int>{0});
    EXPECT_EQ(m_driver.ConnectType(), 2);
    EXPECT_EQ(m_factory.inits,
              (std::vector<MainPanel>{MainPanel::UcDevError, MainPanel::UcDevErrorEth}));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vantriq ") + App::Version());
    EXPECT_EQ(Child<QLabel>(QStringLiteral("txbAppVer"))->text(), App::Version());
    auto* tabs = Child<QTabWidget>(QStringLiteral("tabFunc"));
    EXPECT_TRUE(tabs->tabBar()->isHidden());
    EXPECT_EQ(tabs->currentWidget()->objectName(), QStringLiteral("tbiInfo"));
    EXPECT_FALSE(m_driver.ServiceUnlocked.load());
    EXPECT_EQ(window.minimumSize(), QSize(600, 400));
    // The embedded panels stand in their places under the form's names: the ones shown at once,
    // the hidden ones once the window has painted (the form's empty widgets hold their places
    // until then).
    const auto built = [this](const char* name) {
        // An unset property reads as an invalid QVariant. The form's empty widgets have no
        // pageClass, so its presence tells a built panel from a widget that holds its place.
        return Child(QString::fromLatin1(name))->property("pageClass") != QVariant();
    };
    for (const char* name : {"ucInfo", "ucErr", "ucErrEth"})
    {
        EXPECT_TRUE(built(name)) << name;
    }
    const std::initializer_list<const char*> hidden = {"ucPrmSvr", "ucDevParm", "ucDevCtrl"};
    for (const char* name : hidden)
    {
        EXPECT_FALSE(built(name)) << name;
        // isVisibleTo() tells whether the panel would show if the window did, which makes the
        // check meaningful before show().
        EXPECT_FALSE(Child(QString::fromLatin1(name))->isVisibleTo(&window)) << name;
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The late panels are built from the event loop after the first paint, so the test has to keep
    // events running until all three carry their class name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::all_of(hidden.begin(), hidden.end(), built); }));
    for (const char* name : hidden)
    {
        // Building a panel late must not bring it to the front: the hidden ones stay hidden after
        // they have replaced the form's widgets.
        EXPECT_FALSE(Child(QString::fromLatin1(name))->isVisibleTo(&window)) << name;
    }
    // The status text follows the driver's LogInfo.
    m_driver.set_LogInfo(QStringLiteral("已连接"));
    // Events are processed before the label is read, so that an update which arrives through the
    // queue counts too.
    QCoreApplication::processEvents();
    EXPECT_EQ(Child<QLabel>(QStringLiteral("txbLogCount"))->text(), QStringLiteral("已连接"));
}

// (link and access actions) -> the controls shown, the service flag and the box's text.
TEST_F(MainWindowTest, LayoutFollowsTheLinkAndTheAccessLock)
{
    struct Case
    {
        // Actions for Run(), carried out on a freshly built window that starts in the locked
        // EtherCAT layout.
        const char* script;
        QStringList shown;
        bool unlocked;
        const char* boxText;
    };
    // The two links treat the code differently. On CAN the right code hides and empties the box
    // and leaves ServiceUnlocked alone, a wrong one hides the box but keeps its text, and another
    // login after unlocking locks again. On EtherCAT the box stays open with its text, the flag
    // follows the last code entered, and another login hides just the box: the service buttons
    // remain. So "type:1234 enter login" on CAN ends with the box open and "1234" still in it.
    const Case cases[] = {
        {"", kEthBase, false, ""},
        {"can", kCanBase, false, ""},
        {"can login", kCanBase + kBox, false, ""},
        {"can login type:52706143 enter", kCanBase + kCanService, false, ""},
        {"can login type:52706143 f5", kCanBase + kBox, false, "52706143"},
        {"can login type:52706143~ enter", kCanBase, false, "52706143 "},
        {"can login type:1234 enter login", kCanBase + kBox, false, "1234"},
        {"can login type:52706143 enter login", kCanBase, false, ""},
        {"can login type:52706143 enter eth", kEthBase, false, ""},
        {"eth login type:52706143 enter", kEthBase + kBox + kEthService, true, "52706143"},
        {"eth login type:52706143 enter login", kEthBase + kEthService, true, "52706143"},
        {"eth login type:52706143 enter type:0 enter", kEthBase + kBox, false, "0"},
        // A switch to CAN hides two of the three and neither the box nor the flag.
        {"eth login type:52706143 enter can",
         kCanBase + kBox + QStringList{QStringLiteral("btnOtaUart")}, true, "52706143"},
        // ... so Enter alone then unlocks CAN.
        {"eth login type:52706143 enter can enter",
         kCanBase + kCanService + QStringList{QStringLiteral("btnOtaUart")}, true, ""},
    };
    for (const Case& c : cases)
    {
        // The driver is shared by all cases, so an earlier EtherCAT case may have left the flag
        // set and the type at 1 or 2. Both go back to the values of a fresh driver before the
        // window is built.
        m_driver.ServiceUnlocked.store(false);
        m_driver.set_ConnectType(0);
        Make();
        Run(QString::fromLatin1(c.script));
        EXPECT_EQ(Shown(), Sorted(c.shown)) << c.script;
        EXPECT_EQ(m_driver.ServiceUnlocked.load(), c.unlocked) << c.script;
        EXPECT_EQ(Child<QLineEdit>(QStringLiteral("passwordBox"))->text(),
                  QString::fromLatin1(c.boxText))
            << c.script;
    }
}

TEST_F(MainWindowTest, PasswordBoxMasksItsTwentyCharacters)
{
    Make();
    auto* box = Child<QLineEdit>(QStringLiteral("passwordBox"));
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);
    // QLineEdit cuts longer input at this length, so an access code has to fit into twenty
    // characters.
    EXPECT_EQ(box->maxLength(), 20);
    EXPECT_EQ(box->placeholderText(), QStringLiteral("请输入密码，按回车键确定"));
}

// The button under a point of the window, or null (a click there reaches no button).
QAbstractButton* ButtonAt(QWidget& window, QPoint pos)
{
    // childAt() returns the deepest child at the point, which may be something inside a button.
    // Walking up the parents finds the button that contains it; the walk ends with null after the
    // window itself.
    for (QWidget* w = window.childAt(pos); w != nullptr; w = w->parentWidget())
    {
        if (auto* button = qobject_cast<QAbstractButton*>(w))
        {
            return button;
        }
    }
    return nullptr;
}

// Every link layout and lock state, at the default size and at the smallest the window allows:
// the emergency stop and every shown button of the tool bar and the title strip lie whole inside
// their strip and the window, none overlaps another, and a click near any edge of a button lands
// on that button, not on a neighbour.
TEST_F(MainWindowTest, TheStopAndEveryShownButtonStayWholeAndApartAtEverySize)
{
    // The first text names the state in failure messages, the second is the script that produces
    // it. The empty script keeps the layout the window is built with.
    const std::pair<const char*, const char*> states[] = {
        {"EtherCAT, locked", ""},
        {"EtherCAT, unlocked", "eth login type:52706143 enter"},
        {"CAN, locked", "can"},
        {"CAN, asking for the code", "can login"},
        {"CAN, unlocked", "can login type:52706143 enter"},
        // The most buttons at once: the EtherCAT serial tool stays through the switch to CAN.
        {"CAN, unlocked after EtherCAT", "eth login type:52706143 enter can enter"},
    };
    for (const auto& [name, script] : states)
    {
        // The flag would otherwise carry over from the unlocked EtherCAT states into the next
        // window.
        m_driver.ServiceUnlocked.store(false);
        TestWindow& window = Make();
        Run(QString::fromLatin1(script));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (const bool smallest : {false, true})
        {
            SCOPED_TRACE(std::string(name) + (smallest ? ", smallest size" : ", default size"));
            // Asking for less than the minimum gives the minimum.
            window.resize(smallest ? QSize(1, 1) : QSize(800, 480));
            QCoreApplication::processEvents();
            // Forces the layout to be worked out now, so the rectangles read below belong to the
            // new size and not to the one before.
            window.layout()->activate();
            if (smallest)
            {
                EXPECT_EQ(window.size(), window.minimumSize());
                // The smallest size must not be wider than the default, or the window could not
                // open at 800 x 480.
                EXPECT_LE(window.width(), 800);
            }
            else
            {
                EXPECT_EQ(window.size(), QSize(800, 480));
            }
            const QRect inWindow = window.rect();
            for (const char* stripName : {"pnlTools", "gridTitle"})
            {
                auto* strip = Child(QString::fromLatin1(stripName));
                // Strip and buttons have different parents, so all positions are brought into
                // window coordinates before they are compared.
                const QRect stripRect(strip->mapTo(&window, QPoint(0, 0)), strip->size());
                EXPECT_TRUE(inWindow.contains(stripRect)) << stripName;
                std::vector<std::pair<QWidget*, QRect>> shown;
                for (auto* w : strip->findChildren<QWidget*>())
                {
                    // The password box counts along with the buttons, since it takes up room in
                    // the strip once the code is asked for.
                    if ((qobject_cast<QAbstractButton*>(w) != nullptr ||
                         qobject_cast<QLineEdit*>(w) != nullptr) &&
                        w->isVisible())
                    {
                        shown.emplace_back(w, QRect(w->mapTo(&window, QPoint(0, 0)), w->size()));
                    }
                }
                for (size_t i = 0; i < shown.size(); ++i)
                {
                    const auto& [w, rect] = shown[i];
                    const std::string wName = w->objectName().toStdString();
                    EXPECT_TRUE(stripRect.contains(rect)) << wName;
                    // Never squeezed below what the form gives it (the stop's 100 x 50).
                    EXPECT_GE(rect.width(), w->minimumWidth()) << wName;
                    EXPECT_GE(rect.height(), w->minimumHeight()) << wName;
                    // Starting at i + 1 compares each pair once and no control with itself: four
                    // controls give six comparisons. Rectangles that merely touch do not
                    // intersect.
                    for (size_t j = i + 1; j < shown.size(); ++j)
                    {
                        EXPECT_FALSE(rect.intersects(shown[j].second))
                            << wName << " overlaps " << shown[j].first->objectName().toStdString();
                    }
                    if (auto* button = qobject_cast<QAbstractButton*>(w))
                    {
                        // QRect::bottomRight() is the last pixel inside the rectangle, so the
                        // points lie one pixel in from two opposite corners. For a 100 x 50 button
                        // at 0,0 they are 1,1, then 49,24, then 98,48.
                        for (const QPoint p : {rect.topLeft() + QPoint(1, 1), rect.center(),
                                               rect.bottomRight() - QPoint(1, 1)})
                        {
                            EXPECT_EQ(ButtonAt(window, p), button) << wName;
                        }
                    }
                }
                if (QString::fromLatin1(stripName) == QLatin1String("pnlTools"))
                {
                    auto* stop = Child(QStringLiteral("btnEStop"));
                    EXPECT_TRUE(stop->isVisible());
                    // The stop is checked for its exact size, where the other controls just have a
                    // minimum: neither a crowded bar nor the smallest window may change it.
                    EXPECT_EQ(stop->size(), QSize(100, 50));
                }
            }
        }
        window.close();
    }
}

// Each button opens one window; a second click restores and shows the same window and page; a
// click after closing builds a new window with a new page.
TEST_F(MainWindowTest, EveryButtonOpensOneWindowPerPage)
{
    const std::map<ToolPage, const char*>& buttons = kToolButtons;
    // The map's keys are unique, so an equal count means that no tool page is left without a
    // button.
    ASSERT_EQ(buttons.size(), static_cast<size_t>(kToolPageCount));
    TestWindow& window = Make();
    window.show();
    for (const auto& [page, name] : buttons)
    {
        const ToolPageInfo& info = PageFactory::InfoOf(page);
        auto* button = Child<QAbstractButton>(QString::fromLatin1(name));
        // click() does not need a visible button. That is how the loop reaches the CAN and service
        // pages although the window stays in the locked EtherCAT layout.
        button->click();
        WinTemplate* first = window.ToolWindow(page);
        ASSERT_NE(first, nullptr) << name;
        EXPECT_TRUE(first->isVisible()) << name;
        EXPECT_EQ(first->windowTitle(), QString::fromUtf8(info.Title)) << name;
        EXPECT_EQ(first->size(), QSize(info.Width, info.Height)) << name;
        // A fixed page has equal minimum and maximum sizes. Comparing with the flag checks both
        // directions, so a resizable page must not be locked either.
        EXPECT_EQ(first->minimumSize() == first->maximumSize(), info.Fixed) << name;
        EXPECT_EQ(first->parentWidget(), &window) << name;
        EXPECT_EQ(first->Panel()->property("pageClass").toString(),
                  QString::fromLatin1(info.ClassName));
        // Kept for comparison after the close below. This works because a closed tool window stays
        // alive with its page; if it were freed, a new page could get the same address and look
        // like the old one.
        QWidget* firstPage = first->Panel();

        first->showMinimized();
        button->click();
        EXPECT_EQ(window.ToolWindow(page), first) << name;
        EXPECT_EQ(first->Panel(), firstPage) << name;
        EXPECT_FALSE(first->isMinimized()) << name;
        EXPECT_EQ(m_factory.pages[page], 1) << name;

        first->close();
        // Once closed, the window no longer counts as the page's tool window, and that is why the
        // next click builds another.
        EXPECT_EQ(window.ToolWindow(page), nullptr) << name;
        button->click();
        WinTemplate* second = window.ToolWindow(page);
        ASSERT_NE(second, nullptr) << name;
        EXPECT_NE(second, first) << name;
        EXPECT_NE(second->Panel(), firstPage) << name;
        EXPECT_EQ(m_factory.pages[page], 2) << name;
        // The closed window stays alive, hidden, with its page.
        EXPECT_TRUE(first->isHidden()) << name;
        second->close();
    }
    // Every tool window has been closed by now, yet OscView() still returns a view.
    EXPECT_NE(window.OscView(), nullptr);
}

TEST_F(MainWindowTest, OffScreenPlacementIsClampedToTheScreen)
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The stored text is left, top, width, height and state, and it has to be saved before Make()
    // reads it. Left 5000 and width 3000 lie beyond the screen, while top 20 and the height fit:
    // on a screen 1080 high the stored height is 980, which ends at 1000.
    ASSERT_TRUE(Global::SaveAppSettings(
        MainWindow::kSettingsSection, WindowPlacement::kValueName,
        QStringLiteral("5000,20,3000,%1,Normal").arg(screen.height() - 100)));
    TestWindow& window = Make();
    // Each value is corrected on its own: left goes to 0 and the width to that of the screen, but
    // the top and the height that fit are kept.
    EXPECT_EQ(window.pos(), QPoint(0, 20));
    EXPECT_EQ(window.size(), QSize(screen.width(), screen.height() - 100));
    EXPECT_EQ(window.maximumSize(), screen);
}

TEST_F(MainWindowTest, MaximiseButtonTogglesGlyphAndMargin)
{
    TestWindow& window = Make();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* max = Child<QAbstractButton>(QStringLiteral("btnWinMax"));
    // Reads the layout again on every call, so the same check serves before and after the change
    // of state.
    const auto margin = [&] { return window.layout()->contentsMargins().left(); };
    EXPECT_EQ(max->text(), GlyphMap::Glyph(0xE922));
    EXPECT_EQ(margin(), 0);
    max->click();
    EXPECT_TRUE(window.isMaximized());
    EXPECT_EQ(max->text(), GlyphMap::Glyph(0xE923));
    // While maximised the content is set in by 5 pixels on all four sides; back at normal size the
    // margin is 0 again.
    EXPECT_EQ(window.layout()->contentsMargins(), QMargins(5, 5, 5, 5));
    // Minimising and restoring keeps the glyph.
    Child<QAbstractButton>(QStringLiteral("btnWinMin"))->click();
    EXPECT_TRUE(window.isMinimized());
    EXPECT_EQ(max->text(), GlyphMap::Glyph(0xE923));
    // Sets the state to maximised alone, which drops the minimised flag as a restore from the task
    // bar would.
    window.setWindowState(Qt::WindowMaximized);
    EXPECT_EQ(max->text(), GlyphMap::Glyph(0xE923));
    max->click();
    EXPECT_FALSE(window.isMaximized());
    EXPECT_EQ(max->text(), GlyphMap::Glyph(0xE922));
    EXPECT_EQ(margin(), 0);
}

TEST_F(MainWindowTest, TitleStripDragsAndEdgesResize)
{
    TestWindow& window = Make();
    // The points pressed below are chosen for exactly this size.
    window.resize(800, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // 12 pixels below the top edge is inside the title strip and far enough from the edge to mean
    // a move and not a resize.
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(400, 12));
    EXPECT_EQ(window.moves, 1);
    // The content area and the right mouse button must not start a drag, so the count stays at 1.
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(400, 200));
    QTest::mousePress(&window, Qt::RightButton, Qt::NoModifier, QPoint(400, 12));
    EXPECT_EQ(window.moves, 1);
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(1, 200));
    // Two pixels from the right and the bottom of an 800 x 480 window both edges are near, and the
    // corner asks for both in a single request.
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, QPoint(798, 478));
    EXPECT_EQ(window.resizes,
              (std::vector<Qt::Edges>{Qt::LeftEdge, Qt::RightEdge | Qt::BottomEdge}));
}

TEST_F(MainWindowTest, CtrlDoubleClickOnTheLogoTogglesTheDebugSwitch)
{
    Make();
    auto* logo = Child<QLabel>(QStringLiteral("imgLogo"));
    auto* version = Child<QLabel>(QStringLiteral("txbAppVer"));
    struct Case
    {
        Qt::KeyboardModifiers modifiers;
        bool debug;
        const char* colour;
    };
    // The rows build on each other and start with the switch off. Ctrl alone turns it on in the
    // fourth row, Shift alone leaves it on, and the next Ctrl turns it off. The label's colour
    // after switching off is #808080, not the #A9A9A9 it started with, so the two "off" states can
    // be told apart.
    const Case cases[] = {
        {Qt::NoModifier, false, "#A9A9A9"},
        {Qt::ControlModifier | Qt::ShiftModifier, false, "#A9A9A9"},
        {Qt::ControlModifier | Qt::AltModifier, false, "#A9A9A9"},
        {Qt::ControlModifier, true, "#FFFF00"},
        {Qt::ShiftModifier, true, "#FFFF00"},
        {Qt::ControlModifier, false, "#808080"},
    };
    for (const Case& c : cases)
    {
        QTest::mouseDClick(logo, Qt::LeftButton, c.modifiers);
        EXPECT_EQ(Global::IsDebug(), c.debug) << c.modifiers;
        EXPECT_TRUE(version->styleSheet().contains(QLatin1String(c.colour))) << c.modifiers;
    }
}

TEST_F(MainWindowTest, EmergencyStopWithoutLinksStopsTheStepTestOnly)
{
    TestWindow& window = Make();
    // The spy has to be listening before the click, because without links the stop finishes inside
    // the click handler: the signal is counted below without any waiting.
    QSignalSpy done(&window, &MainWindow::EmergencyStopDone);
    // StepModel() builds the control panel if that has not happened yet, so the window need not be
    // shown first.
    window.StepModel()->set_Start(true);
    m_driver.FastMode.store(true);
    Child<QAbstractButton>(QStringLiteral("btnEStop"))->click();
    EXPECT_FALSE(window.StepModel()->Start());
    EXPECT_FALSE(m_driver.FastMode.load());
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(window.EmergencyStopsRunning(), 0);
}

// The step test of another window (the CAN motion panel hosts one of its own) is stopped by the
// emergency stop and by closing the main window as well; its thread ends and resets its drive.
TEST_F(MainWindowTest, EmergencyStopAndClosingEndTheStepTestsOfEveryWindow)
{
    struct Case
    {
        const char* name;
        bool close;
    };
    for (const Case c : {Case{"emergency stop", false}, Case{"close", true}})
    {
        SCOPED_TRACE(c.name);
        TestWindow& window = Make();
        // Atomic because the step test runs on its own thread and may call StopDrive there.
        // Declared before the rig and the panel that refer to it, so it outlives both.
        std::atomic<int> stops{0};
        StepRig rig;
        rig.Run = [] {};
        rig.StopDrive = [&stops] { ++stops; };
        rig.SetPosition = [](double) {};
        // An empty position means the drive is not seen to arrive, which keeps the test running
        // until something stops it.
        rig.MechPos = [] { return std::optional<double>(); }; // never arrives
        rig.DevSta = [] { return DEV_STA::停止; };
        // Has no link to the main window apart from the shared driver: it is not its child and was
        // not built by its factory, so the stop has to reach it some other way than through the
        // window's own panel.
        UcTestStep other(m_driver, rig);
        other.stepTest->TryParse(QStringLiteral("0.5,0\r\n"));
        other.findChild<QAbstractButton*>(QStringLiteral("btnGo"))->click();
        ASSERT_TRUE(other.TestRunning());
        if (c.close)
        {
            EXPECT_TRUE(window.close());
        }
        else
        {
            Child<QAbstractButton>(QStringLiteral("btnEStop"))->click();
        }
        // The start flag falls at once, within the click or the close, but the thread needs time
        // to notice; its end is therefore waited for, up to ten seconds.
        EXPECT_FALSE(other.stepTest->Start());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !other.TestRunning(); }, 10000));
        // Read after the thread has ended, when no further call can come: the drive must have been
        // reset once, not twice.
        EXPECT_EQ(stops.load(), 1);
        // Removes this window before the next round, as Make() would otherwise construct the new
        // one while the old one still exists.
        m_window.reset();
    }
}

// A control panel without a step test makes the stop say so instead of stopping a stand-in;
// the drives are stopped all the same.
TEST_F(MainWindowTest, EmergencyStopSaysSoWhenTheControlPanelHoldsNoStepTest)
{
    class BareControlFactory : public CountingFactory
    {
    public:
        // Swaps just the control panel for a placeholder, which holds no step test; the other
        // panels are the real ones. The parent is passed on so that the placeholder takes its
        // place in the window.
        QWidget* MakePanel(MainPanel panel, Motor_Driver& driver, QWidget* parent) override
        {
            return panel == MainPanel::UcDevControl
                       ? new PagePlaceholder(QString::fromLatin1(ClassNameOf(panel)), parent)
                       : PageFactory::MakePanel(panel, driver, parent);
        }
    } factory;
    TestWindow window(m_driver, &factory);
    // This call also builds the control panel. The stop complains about a missing step test once
    // the panel exists; before that it stays silent, as the next test shows.
    EXPECT_EQ(window.StepModel(), nullptr);
    QSignalSpy done(&window, &MainWindow::EmergencyStopDone);
    m_driver.FastMode.store(true);
    window.findChild<QAbstractButton*>(QStringLiteral("btnEStop"))->click();
    EXPECT_FALSE(m_driver.FastMode.load());
    EXPECT_EQ(done.count(), 1);
    const QStringList lines = Global::LogLines().Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains(MainWindow::kNoStepTestText);
    }));
}

// A stop clicked before the window has built its hidden control panel stops the drives, builds
// nothing on its way (that would only make it later) and reports no missing step test: none of
// that panel can have started.
TEST_F(MainWindowTest, EmergencyStopBeforeTheHiddenPanelsAreBuiltNeitherBuildsThemNorComplains)
{
    // Counts the lines instead of looking for one: the log list is global, and an earlier test may
    // have left the same text in it. The count before the stop is the reference for the one after
    // it.
    const auto complaints = [] {
        const QStringList lines = Global::LogLines().Lines();
        return std::count_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.contains(MainWindow::kNoStepTestText);
        });
    };
    TestWindow& window = Make();
    const auto before = complaints();
    QSignalSpy done(&window, &MainWindow::EmergencyStopDone);
    m_driver.FastMode.store(true);
    Child<QAbstractButton>(QStringLiteral("btnEStop"))->click();
    EXPECT_FALSE(m_driver.FastMode.load());
    EXPECT_EQ(done.count(), 1);
    // Still the form's empty widget, so the stop has built nothing on its way.
    EXPECT_EQ(Child(QStringLiteral("ucDevCtrl"))->property("pageClass"), QVariant());
    EXPECT_EQ(complaints(), before);
    // Asked for, the panel is there at once.
    ASSERT_NE(window.StepModel(), nullptr);
    EXPECT_NE(Child(QStringLiteral("ucDevCtrl"))->property("pageClass"), QVariant());
}

// Closing with every tool window open: placement stored, each tool window closed, the step test
// stopped and the driver closed; the window reports that the run may end.
TEST_F(MainWindowTest, ClosingWithToolWindowsOpenEndsCleanly)
{
    TestWindow& window = Make();
    window.show();
    for (const char* name : {"btnComm", "btnMotorParamEth", "btnOsc", "btnMoveCon", "btnMotorParam",
                             "btnAngle", "btnCoder", "btnLog", "btnParamEth", "btnFoeEth",
                             "btnMoveEth", "btnZeroEth", "btnZeroEth2", "btnOtaUart", "otaButton"})
    {
        Child<QAbstractButton>(QString::fromLatin1(name))->click();
    }
    QCoreApplication::processEvents();
    // Started after the tool windows are open, so that closing has something running to stop.
    window.StepModel()->set_Start(true);
    QSignalSpy closed(&window, &MainWindow::Closed);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(closed.count(), 1);
    for (int i = 0; i < kToolPageCount; ++i)
    {
        // All pages are asked, which also catches a window that was opened by another button than
        // expected.
        EXPECT_EQ(window.ToolWindow(static_cast<ToolPage>(i)), nullptr) << i;
    }
    // close() hides the window without destroying it, so its step model can still be questioned
    // here.
    EXPECT_FALSE(window.StepModel()->Start());
    EXPECT_FALSE(m_driver.IsOpen());
    // Left, top, width, height and state of a window that was not moved or resized, in the form
    // the placement test writes by hand.
    EXPECT_EQ(Stored(), QStringLiteral("0,0,800,480,Normal"));
}

// Every tool window, its real page in it, opened from its button with the main window at its
// default place and size: its frame leaves the tool bar with the stop uncovered, it is no larger
// than its page asks for and smaller only where the screen ends. A window the user has moved
// stays where the user put it when its button shows it again, over the stop too.
class ToolWindowPlacementTest : public MainWindowTest
{};

TEST_F(ToolWindowPlacementTest, ToolWindowsOpenBelowTheToolBarFittedToTheScreen)
{
    // Real pages are needed here, because the least size of a tool window depends on the content
    // of its page. Declared before the window that uses it, so it is destroyed after it.
    PageFactory pages;
    TestWindow window(m_driver, &pages);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.pos(), QPoint(0, 0));
    ASSERT_EQ(window.size(), QSize(800, 480));
    auto* stop = window.findChild<QWidget*>(QStringLiteral("btnEStop"));
    auto* bar = window.findChild<QWidget*>(QStringLiteral("pnlTools"));
    // Tool windows are top-level windows, so bar and stop are converted to screen coordinates for
    // the comparison with their frames.
    const QRect stopRect(stop->mapToGlobal(QPoint(0, 0)), stop->size());
    const QRect barRect(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    ASSERT_TRUE(barRect.contains(stopRect));
    const QRect available = window.screen()->availableGeometry();
    // Every page's window fits whole below the bar of a laptop's screen.
    const bool roomy = available.height() >= 768 && available.width() >= 1366;
    for (const auto& [page, name] : kToolButtons)
    {
        SCOPED_TRACE(name);
        const ToolPageInfo& info = PageFactory::InfoOf(page);
        window.findChild<QAbstractButton*>(QString::fromLatin1(name))->click();
        WinTemplate* tool = window.ToolWindow(page);
        ASSERT_NE(tool, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tool));
        // The frame includes the title bar and borders that size() leaves out, and those could
        // cover the stop as well.
        const QRect frame = tool->frameGeometry();
        EXPECT_FALSE(frame.intersects(stopRect)) << "frame " << frame.x() << "," << frame.y() << " "
                                                 << frame.width() << "x" << frame.height();
        EXPECT_GT(frame.top(), barRect.bottom());
        // The page's size, or the least its content needs where that is more.
        const QSize wanted = QSize(info.Width, info.Height).expandedTo(tool->minimumSize());
        // Holds when neither dimension exceeds the wanted one. Wanted 1000 x 700, a window of 900
        // x 600 stays unchanged by the bound, while 1100 x 600 would be cut to 1000 x 600 and
        // fail.
        EXPECT_EQ(tool->size().boundedTo(wanted), tool->size());
        if (tool->height() < wanted.height())
        {
            // A window lower than wanted is accepted when its frame reaches the bottom of the
            // usable screen; otherwise there was room left to grow into.
            EXPECT_GE(frame.bottom(), available.bottom()) << "shrunk while there was room";
        }
        if (tool->width() < wanted.width())
        {
            EXPECT_GE(frame.width(), available.width()) << "narrowed while there was room";
        }
        EXPECT_TRUE(available.contains(frame.topLeft()));
        if (roomy)
        {
            // On a large enough screen nothing excuses a smaller window, so the size must match
            // exactly.
            EXPECT_EQ(tool->size(), wanted);
        }
        EXPECT_EQ(tool->minimumSize() == tool->maximumSize(), info.Fixed);
    }

    WinTemplate* osc = window.ToolWindow(ToolPage::UcOscView);
    osc->move(stopRect.topLeft());
    // The position is read back after the move instead of reusing the target, so the later
    // comparison is with the place the window really took.
    const QPoint moved = osc->pos();
    osc->showMinimized();
    window.findChild<QAbstractButton*>(QStringLiteral("btnOsc"))->click();
    EXPECT_EQ(window.ToolWindow(ToolPage::UcOscView), osc);
    EXPECT_FALSE(osc->isMinimized());
    // Showing the window again from its button must not run the first placement a second time,
    // even though it now lies over the stop.
    EXPECT_EQ(osc->pos(), moved);
    window.close();
}

} // namespace
