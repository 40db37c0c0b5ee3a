#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTextEdit>

#include <gmock/gmock.h>

#include "MainWindowSystemFixture.h"
#include "ToolButtons.h"
#include "ui/device/LampCheckBox.h"

// The main window as a user sees it: whatever it shows as a control takes the pointer, in every
// link layout and lock state, at the default and the smallest size, and in every tool window
// the tool bar opens; the device area scrolls to every lamp of the fault panels.

namespace {

using ::testing::IsEmpty;

bool IsControl(QWidget* w)
{
    return qobject_cast<QAbstractButton*>(w) != nullptr || qobject_cast<QLineEdit*>(w) != nullptr ||
           qobject_cast<QComboBox*>(w) != nullptr ||
           qobject_cast<QAbstractSpinBox*>(w) != nullptr ||
           qobject_cast<QAbstractSlider*>(w) != nullptr ||
           qobject_cast<QAbstractItemView*>(w) != nullptr || qobject_cast<QTabBar*>(w) != nullptr ||
           qobject_cast<QPlainTextEdit*>(w) != nullptr || qobject_cast<QTextEdit*>(w) != nullptr;
}

// [in] w's rectangle cut by every ancestor's up to its window: what the window shows of it, in
// global coordinates.
QRect ShownRect(const QWidget* w)
{
    QRect shown(w->mapToGlobal(QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p != nullptr && !shown.isEmpty();
         p = p->parentWidget())
    {
        shown &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
        if (p->isWindow())
        {
            break;
        }
    }
    return shown;
}

QString Describe(const QWidget* w)
{
    if (w == nullptr)
    {
        return QStringLiteral("nothing");
    }
    QString text =
        QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
    {
        text += QStringLiteral(" \"") + button->text() + QLatin1Char('"');
    }
    return text;
}

// Every visible, enabled control of [in] window whose centre the window shows but which does not
// answer itself (or a child) there, with what answered instead.
std::vector<std::string> Unreachable(QWidget* window)
{
    std::vector<std::string> out;
    for (QWidget* w : window->findChildren<QWidget*>())
    {
        // A lamp shows a state and lets the pointer through on purpose.
        if (w->window() != window || !w->isVisible() || !w->isEnabled() || !IsControl(w) ||
            w->testAttribute(Qt::WA_TransparentForMouseEvents))
        {
            continue;
        }
        const QPoint centre = QRect(w->mapToGlobal(QPoint(0, 0)), w->size()).center();
        if (!ShownRect(w).contains(centre))
        {
            continue;
        }
        QWidget* at = QApplication::widgetAt(centre);
        if (at != w && (at == nullptr || !w->isAncestorOf(at)))
        {
            out.push_back((Describe(w) + QStringLiteral(" answers ") + Describe(at)).toStdString());
        }
    }
    return out;
}

} // namespace

class MainWindowReachTest : public MainWindowSystemTest
{
protected:
    // The link chosen in the "通信" window, as the user does; the window is closed again.
    void ChooseLink(bool can)
    {
        QWidget* comm = OpenPage<QWidget>("btnComm", ToolPage::Communication);
        ASSERT_NE(comm, nullptr);
        Click(comm, can ? "btnCan" : "btnEthercat");
        window->ToolWindow(ToolPage::Communication)->close();
        QCoreApplication::processEvents();
    }

    // "Login", the access code and Enter.
    void LogIn()
    {
        auto* box = Main<QLineEdit>("passwordBox");
        if (box->isHidden())
        {
            QTest::mouseClick(Main("btnLogin"), Qt::LeftButton);
        }
        ASSERT_TRUE(box->isVisible());
        box->setFocus();
        box->clear();
        QTest::keyClicks(box, QStringLiteral("52706143"));
        QTest::keyClick(box, Qt::Key_Return);
    }

    // The lamps of the main window that clicks on the device area's scroll bar (its arrows, at
    // its ends) cannot bring whole into view.
    std::vector<std::string> LampsOutOfReach()
    {
        std::vector<std::string> out;
        auto* area = Main<QScrollArea>("scvInfo");
        QScrollBar* bar = area->verticalScrollBar();
        for (LampCheckBox* lamp : window->findChildren<LampCheckBox*>())
        {
            if (!lamp->isVisible())
            {
                continue;
            }
            const auto whole = [lamp] {
                return QRect(lamp->mapToGlobal(QPoint(0, 0)), lamp->size());
            };
            int stuck = 0;
            for (int click = 0; click < 400 && ShownRect(lamp) != whole() && stuck < 3; ++click)
            {
                // Up when the lamp is cut at its top (or lies above the view), else down.
                const QRect before = whole();
                const QRect shown = ShownRect(lamp);
                const bool above = shown.isEmpty()
                                       ? before.center().y() < ShownRect(area).center().y()
                                       : shown.top() > before.top();
                if (!bar->isVisible())
                {
                    break;
                }
                QTest::mouseClick(bar, Qt::LeftButton, {},
                                  QPoint(bar->width() / 2, above ? 3 : bar->height() - 4));
                stuck = whole() == before ? stuck + 1 : 0;
            }
            if (ShownRect(lamp) != whole())
            {
                out.push_back(Describe(lamp).toStdString());
            }
        }
        return out;
    }
};

TEST_F(MainWindowReachTest, EveryShownControlTakesThePointerAndEveryLampScrollsIntoView)
{
    struct State
    {
        const char* name;
        bool can;
        bool unlocked;
    };
    // In this order: each state follows from the one before as the user gets there.
    const State states[] = {
        {"EtherCAT, locked", false, false},
        {"EtherCAT, unlocked", false, true},
        {"CAN, locked", true, false},
        {"CAN, unlocked", true, true},
    };
    for (const State& state : states)
    {
        SCOPED_TRACE(state.name);
        ChooseLink(state.can);
        if (state.unlocked)
        {
            LogIn();
        }
        ASSERT_EQ(Main("btnMoveCon")->isVisible(), state.can);
        ASSERT_EQ(Main(state.can ? "btnAngle" : "btnZeroEth2")->isVisible(), state.unlocked);
        for (const bool smallest : {false, true})
        {
            SCOPED_TRACE(smallest ? "smallest size" : "default size");
            // Asking for less than the minimum gives the minimum.
            window->resize(smallest ? QSize(1, 1) : QSize(800, 480));
            QCoreApplication::processEvents();
            window->layout()->activate();
            QCoreApplication::processEvents();
            EXPECT_THAT(Unreachable(window.get()), IsEmpty());
            const std::vector<std::string> lamps = LampsOutOfReach();
            EXPECT_THAT(lamps, IsEmpty());
            // The layout's fault panel shows lamps at all.
            const QList<LampCheckBox*> all = window->findChildren<LampCheckBox*>();
            EXPECT_TRUE(std::any_of(all.cbegin(), all.cend(),
                                    [](const LampCheckBox* lamp) { return lamp->isVisible(); }));
        }
        window->resize(800, 480);
        QCoreApplication::processEvents();
        int opened = 0;
        for (const auto& [page, name] : kToolButtons)
        {
            QAbstractButton* button = Main(name);
            if (button == nullptr || !button->isVisible())
            {
                continue;
            }
            SCOPED_TRACE(name);
            QTest::mouseClick(button, Qt::LeftButton);
            WinTemplate* host = window->ToolWindow(page);
            ASSERT_NE(host, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
            host->raise();
            host->activateWindow();
            QCoreApplication::processEvents();
            EXPECT_THAT(Unreachable(host), IsEmpty());
            host->close();
            QCoreApplication::processEvents();
            ++opened;
        }
        EXPECT_GE(opened, 4);
    }
}
