/*
 * Exercises the configuration panel inside its tool window: opening on a slot, switching slots,
 * confirming, closing, clearing a row, choosing a colour and asking for the frequency range.
 * StoreSlot and LoadSlot prepare the configuration that Open hands to the panel. After the action,
 * Stored loads the slot into a new object, so those checks see what was persisted and not what the
 * panel holds in memory. FakeTrace takes the place of the drive, recording each request and giving
 * one reply to it at most.
 */
#include <QAbstractItemView>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "OscUiFixture.h"
#include "osc/XJsonSerializer.h"
#include "ui/osc/OscColorPicker.h"
#include "ui/osc/OscTraceControl.h"
#include "ui/osc/UcOscConfig.h"

namespace {
using OscUiFixture::Row;

// The drive's trace as the dialog sees it; answers when told to.
class FakeTrace : public OscTraceControl
{
public:
    bool IsTrace() const override { return Running; }
    // Copies the values the tests compare, so they remain readable after the caller's
    // configuration is gone.
    void Configure(const OSC_Config& config) override
    {
        ++Configured;
        Freq = config.Freq();
        Codes = config.Codes;
        NeedBytes = config.NeedBytes;
        // Answers decides at request time whether a reply will come, so false imitates a silent
        // drive.
        Pending = Answers;
    }
    // Returns the flag and clears it in one step, so one Configure call yields one reply at most.
    bool TakeReply() override { return std::exchange(Pending, false); }
    int FreqMin() const override { return 100; }
    int FreqMax() const override { return 20000; }

    bool Running = false;
    bool Answers = true;
    bool Pending = false;
    int Configured = 0;
    int Freq = 0;
    std::vector<std::int32_t> Codes;
    int NeedBytes = 0;
};

class UcOscConfigTest : public OscUiFixture::Test
{
protected:
    void SetUp() override
    {
        OscUiFixture::Test::SetUp();
        SetRows({Row(0x3001, QStringLiteral("mechVel"), QStringLiteral("机械速度"), DATA_TYPE::F32,
                     true),
                 Row(0x3003, QStringLiteral("iq"), QStringLiteral("电流"), DATA_TYPE::S16, true)});
        m_trace = std::make_shared<FakeTrace>();
    }

    // Stores a configuration into slot with channel 0 named name0.
    void StoreSlot(int slot, const QString& name0, const QString& desc = {})
    {
        OSC_Config config;
        config.CHP[0].Name = name0;
        config.SetDesc(desc);
        // ASSERT returns from this helper but not from the calling test, which continues after the
        // failure.
        ASSERT_TRUE(OSC_Config::Save(slot, &config));
    }
    // Loads slot as the view would hand it over: bound to the rows.
    std::shared_ptr<OSC_Config> LoadSlot(int slot)
    {
        auto config = std::make_shared<OSC_Config>();
        int loaded = 0;
        // EXPECT is used because ASSERT needs a function returning void.
        EXPECT_TRUE(OSC_Config::Load(slot, config, loaded));
        // Binds the channel names to the parameter rows. Stored leaves this out, since its callers
        // compare just the saved fields.
        config->GetParam(m_store->Items().get());
        return config;
    }
    // The panel in its tool window, shown.
    WinTemplate* Open(const std::shared_ptr<OSC_Config>& config)
    {
        m_panel = new UcOscConfig(config, m_store.get(), m_trace);
        m_window =
            std::make_unique<WinTemplate>(m_panel, QStringLiteral("示波器参数配置"), 300, 600);
        m_window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        return m_window.get();
    }
    template <class T>
    T* Child(const QString& name) const
    {
        return m_panel->findChild<T*>(name);
    }
    QLineEdit* NameBox(int row) const
    {
        return Child<QLineEdit>(QStringLiteral("txbCh%1").arg(row));
    }
    // Chooses slot in cboCfg as the user does: the list pops up, the item is taken with Enter.
    void ChooseSlot(int slot)
    {
        auto* combo = Child<QComboBox>(QStringLiteral("cboCfg"));
        // Goes through the popup because QComboBox emits activated for a user's choice, but not
        // when the index is set from code.
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        list->setCurrentIndex(combo->model()->index(slot, 0));
        QTest::keyClick(list, Qt::Key_Return);
    }
    // Picks a parameter for a name box through the picker.
    void PickFor(int row, int button)
    {
        // The click on the name box opens the shared picker window, whose panel is then used
        // directly. The button index counts the parameters on offer, not the rows of this panel.
        QTest::mouseClick(NameBox(row), Qt::LeftButton);
        auto* picker = qobject_cast<OscSelParam*>(OscSelParam::PickerWindow()->Panel());
        ASSERT_NE(picker, nullptr);
        picker->Buttons()[button]->click();
    }
    static std::shared_ptr<OSC_Config> Stored(int slot)
    {
        auto config = std::make_shared<OSC_Config>();
        int loaded = 0;
        EXPECT_TRUE(OSC_Config::Load(slot, config, loaded));
        return config;
    }

    std::shared_ptr<FakeTrace> m_trace;
    UcOscConfig* m_panel = nullptr;
    // Declared after m_trace and therefore destroyed before it.
    std::unique_ptr<WinTemplate> m_window;
};

TEST_F(UcOscConfigTest, OpensOnTheGivenSlotWithBoundNamesWhiteAndOthersGray)
{
    StoreSlot(2, QStringLiteral("机械速度"), QStringLiteral("调试"));
    Open(LoadSlot(2));
    // Labels count from 1 while slots count from 0, so slot 2 reads 配置3.
    EXPECT_EQ(Child<QComboBox>(QStringLiteral("cboCfg"))->currentText(), QStringLiteral("配置3"));
    EXPECT_EQ(Child<QComboBox>(QStringLiteral("cboCfg"))->count(), 5);
    EXPECT_EQ(m_panel->SlotNumber(), 2);
    EXPECT_EQ(Child<QLineEdit>(QStringLiteral("txbDesc"))->text(), QStringLiteral("调试"));
    // StoreSlot sets no frequency, so this is the default of a new OSC_Config.
    EXPECT_EQ(Child<QLineEdit>(QStringLiteral("txbFreq"))->text(), QStringLiteral("100"));
    EXPECT_EQ(NameBox(0)->text(), QStringLiteral("机械速度"));
    EXPECT_EQ(NameBox(0)->palette().color(QPalette::Text).rgba(), UcOscConfig::kValidColor);
    // CH2 is the default name of entry 1. It matches no parameter row, hence the gray colour.
    EXPECT_EQ(NameBox(1)->text(), QStringLiteral("CH2"));
    EXPECT_EQ(NameBox(1)->palette().color(QPalette::Text).rgba(), UcOscConfig::kInvalidColor);
    EXPECT_EQ(OscColorPicker::ShownOn(Child<QPushButton>(QStringLiteral("btnCh1"))).rgba(),
              OscPlotViewBase::PaletteColor(1));
    EXPECT_EQ(Child<QComboBox>(QStringLiteral("cboYx0"))->count(), 4);
}

TEST_F(UcOscConfigTest, ChoosingAnotherSlotStoresTheOldSlotFirstThenShowsTheNewOne)
{
    // CH1 matches no row, so the white colour checked after the pick comes from the pick itself.
    StoreSlot(2, QStringLiteral("CH1"));
    StoreSlot(4, QStringLiteral("电流"));
    const std::shared_ptr<OSC_Config> given = LoadSlot(2);
    Open(given);
    PickFor(0, 0);
    EXPECT_EQ(NameBox(0)->text(), QStringLiteral("机械速度"));
    EXPECT_EQ(NameBox(0)->palette().color(QPalette::Text).rgba(), UcOscConfig::kValidColor);
    Child<QComboBox>(QStringLiteral("cboYx0"))->setCurrentIndex(2);
    // Typed without Enter, so switching the slot has to take the text from the box as it stands.
    QTest::keyClicks(Child<QLineEdit>(QStringLiteral("txbDesc")), QStringLiteral("tune"));

    ChooseSlot(4);
    EXPECT_EQ(Stored(2)->Desc(), QStringLiteral("tune")) << "also while its box kept the focus";
    EXPECT_EQ(Stored(2)->CHP[0].Name, QStringLiteral("机械速度")) << "slot 2 kept the edit";
    EXPECT_EQ(Stored(2)->CHP[0].YAxes, 2);
    EXPECT_EQ(m_panel->SlotNumber(), 4);
    EXPECT_EQ(NameBox(0)->text(), QStringLiteral("电流")) << "slot 4 is shown";
    EXPECT_NE(m_panel->Config(), given) << "a fresh configuration after a slot change";
    EXPECT_EQ(m_panel->Config()->Number(), 4);
    EXPECT_TRUE(m_panel->Config()->CHP[0].Valid) << "bound to the rows when loaded";
    // The key names slot 2, the one just stored on leaving it, although slot 4 is now shown.
    EXPECT_EQ(Read(QStringLiteral("Config_Last")), QStringLiteral("2"))
        << "switching stores, it does not choose";
}

TEST_F(UcOscConfigTest, ASlotThatCannotBeReadLeavesRowsSlotAndSelection)
{
    StoreSlot(1, QStringLiteral("机械速度"));
    Write(QStringLiteral("Config_3"), QStringLiteral("{\"Chs\":[bad"));
    Open(LoadSlot(1));
    ChooseSlot(3);
    EXPECT_EQ(m_panel->SlotNumber(), 1);
    // The user's choice had moved the box to 3, so the panel has to set it back to match the slot
    // it still shows.
    EXPECT_EQ(Child<QComboBox>(QStringLiteral("cboCfg"))->currentIndex(), 1);
    EXPECT_EQ(NameBox(0)->text(), QStringLiteral("机械速度"));
    EXPECT_EQ(Read(QStringLiteral("Config_3")), QStringLiteral("{\"Chs\":[bad"))
        << "the unreadable slot is not overwritten";
}

TEST_F(UcOscConfigTest, OkStoresTheShownSlotAndGivesSlotPlusOne)
{
    Open(std::make_shared<OSC_Config>());
    Child<QLineEdit>(QStringLiteral("txbFreq"))->setText(QStringLiteral("2000"));
    // setText leaves the cursor at the end, so the typed digit is appended: 2000 becomes 20000,
    // the upper limit FakeTrace reports.
    QTest::keyClicks(Child<QLineEdit>(QStringLiteral("txbFreq")), QStringLiteral("0"));
    int result = -1;
    // Queued before exec, because exec blocks until the window closes; the click then runs inside
    // its event loop.
    QTimer::singleShot(0, m_window.get(), [this] {
        QTest::mouseClick(Child<QAbstractButton>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    result = m_window->exec();
    // Slot 0 gives 1, which keeps it apart from the 0 returned when the window is closed without
    // OK.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Read(QStringLiteral("Config_Last")), QStringLiteral("0"));
    EXPECT_EQ(Stored(0)->Freq(), 20000);
}

TEST_F(UcOscConfigTest, ClosedWithoutOkGivesZeroAndStoresNothing)
{
    Open(std::make_shared<OSC_Config>());
    // Makes an unsaved change, so the test shows that closing drops it.
    PickFor(0, 1);
    QTimer::singleShot(0, m_window.get(), [this] { m_window->close(); });
    EXPECT_EQ(m_window->exec(), 0);
    EXPECT_EQ(Read(QStringLiteral("Config_0")), QStringLiteral("<absent>"));
}

TEST_F(UcOscConfigTest, ClearingARowEmptiesOnlyItsName)
{
    OSC_Config config;
    config.CHP[3].Name = QStringLiteral("电流");
    // Axis and colour are set to values of their own, so a clear that also reset them would show
    // up below.
    config.CHP[3].YAxes = 2;
    config.CHP[3].LineColor = QStringLiteral("#80112233");
    ASSERT_TRUE(OSC_Config::Save(0, &config));
    Open(LoadSlot(0));
    QTest::mouseClick(Child<QPushButton>(QStringLiteral("btnDl3")), Qt::LeftButton);
    EXPECT_EQ(NameBox(3)->text(), QString());
    QTimer::singleShot(0, m_window.get(), [this] {
        QTest::mouseClick(Child<QAbstractButton>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    EXPECT_EQ(m_window->exec(), 1);
    const std::shared_ptr<OSC_Config> stored = Stored(0);
    EXPECT_EQ(stored->CHP[3].Name, QString());
    EXPECT_EQ(stored->CHP[3].YAxes, 2);
    EXPECT_EQ(stored->CHP[3].LineColor, QStringLiteral("#80112233"));
    // The neighbouring row still has its default name.
    EXPECT_EQ(stored->CHP[2].Name, QStringLiteral("CH3"));
}

TEST_F(UcOscConfigTest, AColourIsTakenAtTheFirstChangeAndSavedAsAarrggbb)
{
    OSC_Config config;
    config.CHP[5].LineColor = QStringLiteral("#40000000");
    ASSERT_TRUE(OSC_Config::Save(0, &config));
    Open(LoadSlot(0));
    QTest::mouseClick(Child<QPushButton>(QStringLiteral("btnCh5")), Qt::LeftButton);
    QColorDialog* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
    {
        if (top->isVisible() && top->findChild<QColorDialog*>() != nullptr)
        {
            dialog = top->findChild<QColorDialog*>();
        }
    }
    ASSERT_NE(dialog, nullptr);
    // The picker may be deleted when it closes; QPointer then reads as null, and the check below
    // accepts that as closed.
    QPointer<QWidget> picker = dialog->window();
    EXPECT_EQ(dialog->currentColor().rgba(), 0x40000000u) << "opens on the row's colour";
    // A new hue keeps the alpha shown in the picker.
    dialog->setCurrentColor(QColor(0xAB, 0xCD, 0xEF));
    EXPECT_FALSE(picker && picker->isVisible()) << "closed at the first change";
    QTimer::singleShot(0, m_window.get(), [this] {
        QTest::mouseClick(Child<QAbstractButton>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    EXPECT_EQ(m_window->exec(), 1);
    // The colour set above is opaque on its own, so the leading 40 comes from the row's earlier
    // #40000000.
    EXPECT_EQ(Stored(0)->CHP[5].LineColor, QStringLiteral("#40abcdef"));
}

TEST_F(UcOscConfigTest, TheFrequencyButtonShowsTheRangeOnlyWhenTheDriveAnswers)
{
    StoreSlot(0, QStringLiteral("机械速度"));
    Open(LoadSlot(0));
    auto* range = Child<QLabel>(QStringLiteral("txbFreqRange"));
    auto* button = Child<QAbstractButton>(QStringLiteral("btnFreq"));

    button->click();
    // The reply is picked up after click returns, so the text is awaited for up to two seconds.
    EXPECT_TRUE(QTest::qWaitFor([range] { return !range->text().isEmpty(); }, 2000));
    EXPECT_EQ(range->text(), QStringLiteral("100 ~ 20000Hz"));
    EXPECT_EQ(m_trace->Configured, 1);
    EXPECT_EQ(m_trace->Freq, 100);
    // Entry 0 alone has a name that matches a row, so a single code is sent.
    EXPECT_EQ(m_trace->Codes, (std::vector<std::int32_t>{0x3001}));
    // Two bytes plus four for the one F32 value.
    EXPECT_EQ(m_trace->NeedBytes, 6);

    // No answer: no range, rather than an older one.
    m_trace->Answers = false;
    button->click();
    // The old range must vanish at the click itself, before any waiting.
    EXPECT_EQ(range->text(), QString());
    // Waits 100 ms beyond the panel's own limit, so a range appearing late would still be caught.
    QTest::qWait(UcOscConfig::kRangeWaitMs + 100);
    EXPECT_EQ(range->text(), QString());

    // While a trace runs its bound rows are not replaced.
    m_trace->Running = true;
    button->click();
    // Still 2 from the earlier clicks: with a trace running, the third one must not reach
    // Configure.
    EXPECT_EQ(m_trace->Configured, 2);
}
} // namespace
