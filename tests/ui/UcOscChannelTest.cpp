/*
 * Drives one channel strip with simulated clicks and checks what each edit leaves in the stored
 * Config_0 and Config_Last entries, in the channel model and in the raised events. The fixture
 * binds a channel to the strip and appends both of its signals to m_raised, which the tests
 * compare with the events they expect. Stored configurations are compared as serialized text, so
 * an edit that disturbs another serialized field fails too.
 */
#include <QColorDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "OscUiFixture.h"
#include "osc/OscChannel.h"
#include "osc/XJsonSerializer.h"
#include "ui/osc/OscColorPicker.h"
#include "ui/osc/UcOscChannel.h"

namespace {
using OscUiFixture::Row;

struct Raised
{
    int Event; // 1 OnClick, 2 OnClick2
    int Number;
    bool Show;
    // Zero-based, so 2 is the axis the button labels Y3. The OnClick2 expectations carry -1 here.
    int Axis;
    bool operator==(const Raised&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Raised. {2, 3, true, -1} prints as "OnClick2(3, 1, -1)".
void PrintTo(const Raised& r, std::ostream* os)
{
    *os << "OnClick" << (r.Event == 2 ? "2" : "") << "(" << r.Number << ", " << r.Show << ", "
        << r.Axis << ")";
}

// A strip showing channel 3 ("速度") in a shown window, recording its events.
class UcOscChannelTest : public OscUiFixture::Test
{
protected:
    void SetUp() override
    {
        OscUiFixture::Test::SetUp();
        // This row is what the picker's first button yields. Its last argument, 3, matches the
        // YAxes value expected after a pick.
        SetRows({Row(0x3001, QStringLiteral("mechVel"), QStringLiteral("机械速度"), DATA_TYPE::F32,
                     true, 3)});
        m_channel = std::make_shared<OscChannel>();
        // The index is zero-based: 2 here goes with Number 3 in the events and with entry CHP[2]
        // in the stored slot.
        m_channel->Init(2, QStringLiteral("速度"), {}, 100);
        m_strip = new UcOscChannel;
        m_strip->SetParamStore(m_store.get());
        m_strip->SetChannel(m_channel);
        auto* layout = new QVBoxLayout(&m_window);
        layout->addWidget(m_strip);
        m_window.resize(220, 180);
        m_window.show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no click goes to a
        // window that did not appear.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        // The inner lambda copies event, because the outer call and its parameter are gone by the
        // time a signal fires.
        const auto record = [this](int event) {
            return [this, event](UcOscChannel* sender, int number, bool show, int axis) {
                EXPECT_EQ(sender, m_strip);
                m_raised.push_back({event, number, show, axis});
            };
        };
        QObject::connect(m_strip, &UcOscChannel::OnClick, m_strip, record(1));
        QObject::connect(m_strip, &UcOscChannel::OnClick2, m_strip, record(2));
    }
    void TearDown() override
    {
        m_window.close();
        OscUiFixture::Test::TearDown();
    }
    // Gives null when no descendant has both this type and this name.
    template <class T>
    T* Child(const char* name) const
    {
        return m_strip->findChild<T*>(QString::fromLatin1(name));
    }
    // findChild looks at descendants and not at the widget itself, so the dialog is found when it
    // sits inside a visible top-level window. Null means that no picker is open.
    static QColorDialog* OpenColorDialog()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
        {
            if (auto* dialog = top->findChild<QColorDialog*>();
                dialog != nullptr && top->isVisible())
            {
                return dialog;
            }
        }
        return nullptr;
    }

    QWidget m_window;
    // Becomes a child of m_window through the layout and is deleted with it.
    UcOscChannel* m_strip = nullptr;
    std::shared_ptr<OscChannel> m_channel;
    std::vector<Raised> m_raised;
};

enum class Edit
{
    Pick,
    Color,
    Clear,
    Axis
};
// The order matters: the Color case adds this value to 0x30 for the blue component, and its
// expected text "#ff112230" relies on Stored being 0.
enum class Slot0
{
    Stored,
    Absent,
    Null,
    Invalid
};

// Slot 0 as stored before the edit: channel 3 (entry 2) on axis Y2, another channel renamed.
void MakeStoredSlot0(OSC_Config& config)
{
    // No edit touches the description or entry 5, so they reveal an edit that replaces the whole
    // configuration instead of changing entry 2.
    config.SetDesc(QStringLiteral("调试"));
    config.CHP[2].YAxes = 1;
    config.CHP[5].Name = QStringLiteral("母线电压");
}

// Modifies its argument before serializing: the channel texts are stored and the number becomes 0,
// so both sides of a comparison describe slot 0.
QString JsonOf(OSC_Config& config)
{
    config.StoreChannelTexts();
    config.SetNumber(0);
    return XJsonSerializer::Serialize(&config);
}

// Runs all 16 combinations on one strip. The channel keeps its state between them, so each round
// clears the events and rewrites both stored keys before acting.
TEST_F(UcOscChannelTest, EditsLandInSlot0AsItsJsonTextWithTheirEvents)
{
    const Edit edits[] = {Edit::Pick, Edit::Color, Edit::Clear, Edit::Axis};
    const Slot0 states[] = {Slot0::Stored, Slot0::Absent, Slot0::Null, Slot0::Invalid};
    for (const Edit edit : edits)
    {
        for (const Slot0 state : states)
        {
            SCOPED_TRACE(testing::Message() << "edit " << static_cast<int>(edit)
                                            << ", slot 0 state " << static_cast<int>(state));
            m_raised.clear();
            // Starting from 4 makes both outcomes visible: a stored edit turns this into 0, a
            // failed one leaves 4.
            Write(QStringLiteral("Config_Last"), QStringLiteral("4"));
            OSC_Config stored;
            MakeStoredSlot0(stored);
            switch (state)
            {
            case Slot0::Stored:
                Write(QStringLiteral("Config_0"), JsonOf(stored));
                break;
            case Slot0::Absent:
                Write(QStringLiteral("Config_0"), QString());
                break;
            case Slot0::Null:
                Write(QStringLiteral("Config_0"), QStringLiteral("null"));
                break;
            case Slot0::Invalid:
                Write(QStringLiteral("Config_0"), QStringLiteral("{\"Chs\":[bad"));
                break;
            }
            const QString before = Read(QStringLiteral("Config_0"));

            // The expected slot 0 once the edit is applied (entry 2 = channel 3).
            OSC_Config expected;
            // For Null the expectation stays a default configuration, and no branch below adds the
            // edit to it.
            if (state == Slot0::Stored)
            {
                MakeStoredSlot0(expected);
            }
            std::vector<Raised> events;
            const bool seriesVisible = m_channel->Series().Visible;
            switch (edit)
            {
            case Edit::Pick:
            {
                QTest::mouseClick(Child<QLabel>("lblName"), Qt::LeftButton);
                auto* picker = qobject_cast<OscSelParam*>(OscSelParam::PickerWindow()->Panel());
                // A failed ASSERT leaves the whole test, so the remaining combinations do not run.
                ASSERT_NE(picker, nullptr);
                picker->Buttons()[0]->click();
                if (state == Slot0::Stored)
                {
                    expected.CHP[2].Name = QStringLiteral("机械速度");
                    expected.CHP[2].YAxes = 3;
                }
                events = {{2, 3, seriesVisible, -1}};
                break;
            }
            case Edit::Color:
            {
                QTest::mouseClick(Child<QPushButton>("btnCh0"), Qt::LeftButton);
                QColorDialog* dialog = OpenColorDialog();
                ASSERT_NE(dialog, nullptr);
                // QPointer turns null if closing deletes the window, which keeps the visibility
                // check below valid either way.
                QPointer<QWidget> window = dialog->window();
                EXPECT_TRUE(dialog->testOption(QColorDialog::ShowAlphaChannel));
                // Another colour in each case, so each is a change.
                const QColor color(0x11, 0x22, 0x30 + static_cast<int>(state));
                dialog->setCurrentColor(color);
                EXPECT_EQ(OscColorPicker::ShownOn(Child<QPushButton>("btnCh0")), color)
                    << "the button shows the colour in every case";
                // Null counts as persisted because a default configuration is written. With Absent
                // or Invalid nothing is written, and the picker is expected to stay open.
                const bool persisted = state == Slot0::Stored || state == Slot0::Null;
                EXPECT_EQ(window && window->isVisible(), !persisted)
                    << "the picker closes only once the colour is stored";
                // A picker left open here would be found by OpenColorDialog in the next round.
                if (window)
                {
                    window->close();
                }
                if (state == Slot0::Stored)
                {
                    expected.CHP[2].LineColor = QStringLiteral("#ff112230");
                }
                events = {{2, 3, seriesVisible, -1}};
                break;
            }
            case Edit::Clear:
                QTest::mouseClick(Child<QPushButton>("btnDl0"), Qt::LeftButton);
                if (state == Slot0::Stored)
                {
                    // The strip clears a name to one space and resets the axis, whereas the clear
                    // button of UcOscConfig leaves an empty name and keeps the axis.
                    expected.CHP[2].Name = QStringLiteral(" ");
                    expected.CHP[2].YAxes = 0;
                }
                events = {{2, 3, seriesVisible, -1}};
                break;
            case Edit::Axis:
            {
                QTest::mouseClick(Child<QPushButton>("btnSelAxes"), Qt::LeftButton);
                auto* list = Child<QListWidget>("lsbAxes");
                ASSERT_NE(list, nullptr);
                // Row 2 has to differ from the current axis to count as a change, which is why the
                // axis is put back to 0 at the end of this case.
                list->setCurrentRow(2);
                EXPECT_EQ(m_channel->Series().YAxis, 2);
                EXPECT_EQ(Child<QPushButton>("btnSelAxes")->text(), QStringLiteral("Y3"));
                if (state == Slot0::Stored)
                {
                    expected.CHP[2].YAxes = 2;
                }
                // The axis is stored without OnClick2; the view learns it through OnClick.
                events = {{1, 3, seriesVisible, 2}};
                // Back to Y1 for the next case, without a stored slot 0 to change.
                SeriesState series = m_channel->Series();
                series.YAxis = 0;
                // Runs before the comparisons below, so it must neither raise an event nor alter
                // the stored axis, still expected to be 2.
                m_channel->SetSeries(series);
                break;
            }
            }
            OscUiFixture::Settle();

            switch (state)
            {
            case Slot0::Stored:
            case Slot0::Null: // "null" reads as no configuration: the default is stored
                EXPECT_EQ(Read(QStringLiteral("Config_0")), JsonOf(expected));
                EXPECT_EQ(Read(QStringLiteral("Config_Last")), QStringLiteral("0"));
                break;
            case Slot0::Absent:
            case Slot0::Invalid: // left as it is, reported
                EXPECT_EQ(Read(QStringLiteral("Config_0")), before);
                EXPECT_EQ(Read(QStringLiteral("Config_Last")), QStringLiteral("4"));
                // An axis change has already reached the model, so its OnClick is expected even
                // when storing fails. The other edits report nothing then.
                if (edit != Edit::Axis)
                {
                    events.clear();
                }
                break;
            }
            EXPECT_EQ(m_raised, events);
        }
    }
}

TEST_F(UcOscChannelTest, TheShowGlyphHidesTheCurveTurnsGrayAndTellsTheView)
{
    auto* show = Child<QLabel>("btnShow");
    EXPECT_EQ(show->palette().color(QPalette::WindowText).rgba(), UcOscChannel::kShownColor);
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_FALSE(m_channel->Series().Visible);
    EXPECT_EQ(show->palette().color(QPalette::WindowText).rgba(), UcOscChannel::kHiddenColor);
    ASSERT_EQ(m_raised, (std::vector<Raised>{{1, 3, false, 0}}));
    // Refresh raises OnClick itself, which makes it the second of the three events counted below.
    m_strip->Refresh(true);
    EXPECT_TRUE(m_channel->Series().Visible);
    EXPECT_EQ(m_raised.back(), (Raised{1, 3, true, 0}));
    // A click on the strip itself, outside its controls, also reaches the view.
    QTest::mouseClick(Child<QLabel>("lblRms"), Qt::LeftButton);
    EXPECT_EQ(m_raised.size(), 3u);
    EXPECT_EQ(m_raised.back(), (Raised{1, 3, true, 0}));
}

TEST_F(UcOscChannelTest, AStripBeyondTheModelsChannelsChangesNoStoredEntry)
{
    OSC_Config stored;
    // A readable slot 0 rules out a failed load as the reason why nothing changes.
    Write(QStringLiteral("Config_0"), JsonOf(stored));
    const QString before = Read(QStringLiteral("Config_0"));
    // The view gives strips beyond its channels a throw-away channel, Number 0.
    m_strip->SetChannel(std::make_shared<OscChannel>());
    QTest::mouseClick(Child<QPushButton>("btnDl0"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>("btnCh0"), Qt::LeftButton);
    EXPECT_EQ(OpenColorDialog(), nullptr);
    QTest::mouseClick(Child<QLabel>("lblName"), Qt::LeftButton);
    // The test accepts a picker that opens as well as one that does not; if it opens, choosing a
    // parameter must still leave the slot alone.
    if (WinTemplate* picker = OscSelParam::PickerWindow(); picker != nullptr && picker->isVisible())
    {
        qobject_cast<OscSelParam*>(picker->Panel())->Buttons()[0]->click();
    }
    EXPECT_EQ(Read(QStringLiteral("Config_0")), before);
    // OnClick may have been raised by these clicks; OnClick2, which accompanies a stored edit, may
    // not.
    EXPECT_TRUE(std::none_of(m_raised.begin(), m_raised.end(),
                             [](const Raised& r) { return r.Event == 2; }));
}

TEST_F(UcOscChannelTest, ReadOutsAndNameFollowTheChannelAsPlainText)
{
    UcOscChannel fresh;
    EXPECT_EQ(fresh.findChild<QLabel*>(QStringLiteral("lblName"))->text(), QStringLiteral("CH1"))
        << "the sample channel until the view assigns one";
    EXPECT_EQ(fresh.findChild<QLabel*>(QStringLiteral("txbValue"))->text(),
              QStringLiteral("12345.567"));

    // The read-out is rounded: 1.23456789 appears as 1.234568.
    m_channel->SetValue(1.23456789);
    m_channel->Measurement(0, 0); // no points: read-outs keep their values
    EXPECT_EQ(Child<QLabel>("txbValue")->text(), QStringLiteral("1.234568"));
    EXPECT_EQ(Child<QLabel>("lblName")->text(), QStringLiteral("速度"));
    EXPECT_EQ(OscColorPicker::ShownOn(Child<QPushButton>("btnCh0")).rgba(),
              OscPlotViewBase::PaletteColor(2));

    // A replaced channel: the strip follows the new one and no longer the old one.
    auto next = std::make_shared<OscChannel>();
    // The points 2 and 4 give maximum 4, average (2 + 4) / 2 = 3 and amplitude 4 - 2 = 2.
    next->Init(4, QStringLiteral("<b>电流</b>"), {{0.0, 2.0}, {0.001, 4.0}}, 100);
    m_strip->SetChannel(next);
    next->Measurement(0, 0);
    // Sent to the replaced channel. A strip still connected to it would show 99 instead of the
    // expected 0.
    m_channel->SetValue(99);
    auto* name = Child<QLabel>("lblName");
    EXPECT_EQ(name->text(), QStringLiteral("<b>电流</b>"));
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    // A tooltip has no text format setting and Qt detects markup in it, so the name has to be
    // escaped there.
    EXPECT_TRUE(name->toolTip().contains(QStringLiteral("&lt;b&gt;")));
    EXPECT_EQ(Child<QLabel>("txbValue")->text(), QStringLiteral("0"));
    EXPECT_EQ(Child<QLabel>("txbMaximum")->text(), QStringLiteral("4"));
    EXPECT_EQ(Child<QLabel>("txbAverage")->text(), QStringLiteral("3"));
    EXPECT_EQ(Child<QLabel>("txbAmplitude")->text(), QStringLiteral("2"));
}
} // namespace
