#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "records/Motor_CmdFeedBack.h"
#include "ui/binding/Bind.h"

namespace {
// A record with the kinds of property the forms bind: notifying, plain and computed.
using FeedPointer = QObject*;

class StepModel : public ViewModelBase
{
    VANTRIQ_OBSERVABLE(int, RepCount, 1)
    VANTRIQ_OBSERVABLE(QString, Desc)
    VANTRIQ_OBSERVABLE(bool, CommOK, false)
    VANTRIQ_OBSERVABLE(double, Gain, 0.0)
    VANTRIQ_PLAIN(int, Code, 0)
    // The feedback record this one points to (replaced as a whole, notifying).
    VANTRIQ_OBSERVABLE(FeedPointer, Feed, nullptr)

public:
    QString Range() const { return QStringLiteral("%1..%2").arg(0).arg(RepCount()); }
};

const auto kRepCount = VANTRIQ_PROPERTY(StepModel, RepCount);
const auto kDesc = VANTRIQ_PROPERTY(StepModel, Desc);
const auto kCommOK = VANTRIQ_PROPERTY(StepModel, CommOK);
const auto kGain = VANTRIQ_PROPERTY(StepModel, Gain);
const auto kCode = VANTRIQ_PROPERTY(StepModel, Code);
const auto kRange = VANTRIQ_READONLY_PROPERTY(StepModel, Range);
const auto kPosition = VANTRIQ_PROPERTY(Motor_CmdFeedBack, Position);
const Binding::Hop<StepModel, Motor_CmdFeedBack> kFeed{
    QStringLiteral("Feed"),
    [](StepModel& m) -> Motor_CmdFeedBack* { return static_cast<Motor_CmdFeedBack*>(m.Feed()); }};

void FocusOut(QWidget* widget)
{
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &event);
}

TEST(BindingFollow, EqualValueAndNaNOverNaNDoNotReapply)
{
    QObject context;
    Motor_CmdFeedBack feedback;
    int applies = 0;
    std::optional<double> last;
    Binding::Follow<double>(&context, Binding::From(&feedback, kPosition),
                            [&](const std::optional<double>& v) {
                                ++applies;
                                last = v;
                            });
    ASSERT_EQ(applies, 1); // the start
    feedback.set_Position(0.0);
    EXPECT_EQ(applies, 1);
    feedback.set_Position(std::nan(""));
    EXPECT_EQ(applies, 2);
    EXPECT_TRUE(last && std::isnan(*last));
    feedback.set_Position(std::nan(""));
    EXPECT_EQ(applies, 2);
}

TEST(BindingFollow, PlainPropertyIsReadOnlyAtStartOrRewalk)
{
    QObject context;
    StepModel model;
    Motor_CmdFeedBack first;
    first.set_Position(1.0);
    model.set_Feed(&first);
    model.set_Code(7);

    std::optional<int> code;
    Binding::Follow<int>(&context, Binding::From(&model, kCode),
                         [&](const std::optional<int>& v) { code = v; });
    std::optional<double> position;
    Binding::Follow<double>(&context, Binding::Path(&model).Then(kFeed).Get(kPosition),
                            [&](const std::optional<double>& v) { position = v; });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(position, 1.0);

    model.set_Code(8); // plain: raises nothing
    EXPECT_EQ(code, 7);
    emit model.PropertyChanged(QString(), QVariant()); // "" means every property
    EXPECT_EQ(code, 8);

    // Replacing the record re-walks the path; the old record is no longer followed.
    Motor_CmdFeedBack second;
    second.set_Position(2.0);
    model.set_Feed(&second);
    EXPECT_EQ(position, 2.0);
    first.set_Position(5.0);
    EXPECT_EQ(position, 2.0);
    second.set_Position(3.0);
    EXPECT_EQ(position, 3.0);

    // An absent object ends the walk: no value.
    model.set_Feed(nullptr);
    EXPECT_EQ(position, std::nullopt);
}

struct FormatCase
{
    const char* Name;
    QString Text;
    QString Expected;
};

TEST(BindingFormatTable, PatternsTheFormsUse)
{
    const QDateTime time(QDate(2024, 1, 2), QTime(3, 4, 5, 6));
    const FormatCase cases[] = {
        {"half away from zero", BindingFormat::Format(0.25, QStringLiteral("0.#")),
         QStringLiteral("0.3")},
        {"negative half", BindingFormat::Format(-0.25, QStringLiteral("0.#")),
         QStringLiteral("-0.3")},
        {"negative zero has no sign", BindingFormat::Format(-0.0001, QStringLiteral("0.000")),
         QStringLiteral("0.000")},
        {"three decimals", BindingFormat::Format(1.23456, QStringLiteral("0.000")),
         QStringLiteral("1.235")},
        {"temperature", BindingFormat::Format(36.0, QStringLiteral("0.#")), QStringLiteral("36")},
        {"six optional", BindingFormat::Format(0.1234567, QStringLiteral("0.######")),
         QStringLiteral("0.123457")},
        {"suffix", BindingFormat::Format(12.54, QStringLiteral("0.0ms")), QStringLiteral("12.5ms")},
        {"brackets", BindingFormat::Format(3, QStringLiteral("[0]")), QStringLiteral("[3]")},
        {"uid", BindingFormat::Format(std::uint64_t{0x12AB}, QStringLiteral("0x{0:X16}")),
         QStringLiteral("0x00000000000012AB")},
        {"code", BindingFormat::Format(std::uint16_t{0xAB}, QStringLiteral("0x{0:X4}")),
         QStringLiteral("0x00AB")},
        {"negative int in its own width", BindingFormat::Format(-1, QStringLiteral("0x{0:X4}")),
         QStringLiteral("0xFFFFFFFF")},
        {"date-time", BindingFormat::Format(time, QStringLiteral("yyyy-MM-dd HH:mm:ss.fff")),
         QStringLiteral("2024-01-02 03:04:05.006")},
        {"general double", BindingFormat::Format(0.1), QStringLiteral("0.1")},
        {"NaN", BindingFormat::Format(std::nan(""), QStringLiteral("0.000")),
         QStringLiteral("NaN")},
        {"bool", BindingFormat::Format(true), QStringLiteral("True")},
    };
    for (const FormatCase& c : cases)
    {
        EXPECT_EQ(c.Text, c.Expected) << c.Name;
    }
}

TEST(BindingThreads, WorkerChangeLandsOnTheUiThreadFormatted)
{
    Motor_CmdFeedBack feedback;
    QLabel label;
    Binding::BindText(&label, Binding::From(&feedback, kPosition), QStringLiteral("0.000"));
    ASSERT_EQ(label.text(), QStringLiteral("0.000"));

    QThread* appliedOn = nullptr;
    QObject context;
    Binding::Follow<double>(
        &context, Binding::From(&feedback, kPosition),
        [&](const std::optional<double>&) { appliedOn = QThread::currentThread(); });
    appliedOn = nullptr;

    std::thread receive([&] { feedback.set_Position(1.5); });
    receive.join();
    // Queued: nothing touched the widget on the writer's thread.
    EXPECT_EQ(label.text(), QStringLiteral("0.000"));
    EXPECT_EQ(appliedOn, nullptr);
    QTRY_COMPARE(label.text(), QStringLiteral("1.500"));
    EXPECT_EQ(appliedOn, QThread::currentThread());
}

TEST(BindingThreads, DeletedWidgetWithPendingUpdateIsNeverCalled)
{
    Motor_CmdFeedBack feedback;
    auto* label = new QLabel;
    Binding::BindText(label, Binding::From(&feedback, kPosition), QStringLiteral("0.000"));
    std::thread receive([&] {
        for (int i = 1; i <= 100; ++i)
        {
            feedback.set_Position(i);
        }
    });
    receive.join();
    delete label; // a hundred updates are still queued for it
    QCoreApplication::processEvents();
    feedback.set_Position(-1.0); // and the record no longer reaches it
    QCoreApplication::processEvents();
    SUCCEED();
}

class LineEditBinding : public ::testing::Test
{
protected:
    StepModel m_model;
    QLineEdit m_edit;
};

TEST_F(LineEditBinding, FocusLossWritesAndEnterDoesNot)
{
    Binding::BindText(&m_edit, Binding::From(&m_model, kRepCount),
                      {.UpdateOn = Binding::Trigger::FocusLoss});
    ASSERT_EQ(m_edit.text(), QStringLiteral("1"));
    m_edit.selectAll();
    QTest::keyClicks(&m_edit, QStringLiteral("12"));
    EXPECT_EQ(m_model.RepCount(), 1);
    QTest::keyClick(&m_edit, Qt::Key_Return); // Enter is not the trigger
    EXPECT_EQ(m_model.RepCount(), 1);
    FocusOut(&m_edit);
    EXPECT_EQ(m_model.RepCount(), 12);
    EXPECT_FALSE(Binding::HasBindingError(&m_edit));
}

TEST_F(LineEditBinding, UnconvertibleTextLeavesModelAndFlagsTheBox)
{
    m_model.set_RepCount(5);
    Binding::BindText(&m_edit, Binding::From(&m_model, kRepCount),
                      {.UpdateOn = Binding::Trigger::FocusLoss});
    for (const QString& text :
         {QStringLiteral("abc"), QStringLiteral("1.5"), QStringLiteral("99999999999")})
    {
        m_edit.setText(text);
        FocusOut(&m_edit);
        EXPECT_EQ(m_model.RepCount(), 5) << text.toStdString();
        EXPECT_TRUE(Binding::HasBindingError(&m_edit)) << text.toStdString();
        EXPECT_EQ(m_edit.text(), text); // the typed text stays for correction
    }
    m_edit.setText(QStringLiteral("7"));
    FocusOut(&m_edit);
    EXPECT_EQ(m_model.RepCount(), 7);
    EXPECT_FALSE(Binding::HasBindingError(&m_edit));
}

TEST_F(LineEditBinding, EveryEditWritesAndTheFormattedReadBackWaitsForFocusLoss)
{
    Binding::BindText(&m_edit, Binding::From(&m_model, kGain), {.Format = QStringLiteral("0.000")});
    ASSERT_EQ(m_edit.text(), QStringLiteral("0.000"));
    m_edit.clear();
    QTest::keyClicks(&m_edit, QStringLiteral("2.5"));
    EXPECT_EQ(m_model.Gain(), 2.5);
    EXPECT_EQ(m_edit.text(), QStringLiteral("2.5")); // no reformat under the cursor
    FocusOut(&m_edit);
    EXPECT_EQ(m_edit.text(), QStringLiteral("2.500"));
    // A change from the model replaces the text.
    m_model.set_Gain(-1.0);
    EXPECT_EQ(m_edit.text(), QStringLiteral("-1.000"));
}

TEST_F(LineEditBinding, ReadOnlyPropertyRefusesEdits)
{
    m_model.set_RepCount(3);
    Binding::BindText(&m_edit, Binding::From(&m_model, kRange));
    ASSERT_EQ(m_edit.text(), QStringLiteral("0..3"));
    QTest::keyClicks(&m_edit, QStringLiteral("x"));
    EXPECT_EQ(m_edit.text(), QStringLiteral("0..3"));
    EXPECT_EQ(m_model.RepCount(), 3);
}

TEST_F(LineEditBinding, TextPropertyTakesTextOnFocusLossOnly)
{
    Binding::BindText(&m_edit, Binding::From(&m_model, kDesc),
                      {.UpdateOn = Binding::Trigger::FocusLoss});
    m_edit.setText(QStringLiteral("配置A"));
    EXPECT_TRUE(m_model.Desc().isEmpty());
    FocusOut(&m_edit);
    EXPECT_EQ(m_model.Desc(), QStringLiteral("配置A"));
}

TEST(BindingCheckBox, NegatedTwoWayAndOneWay)
{
    StepModel model;
    QCheckBox negated;
    QCheckBox shown;
    Binding::BindChecked(&negated, Binding::Not(Binding::From(&model, kCommOK)));
    Binding::BindChecked(&shown, Binding::From(&model, kCommOK), Binding::Mode::OneWay);
    EXPECT_TRUE(negated.isChecked());
    EXPECT_FALSE(shown.isChecked());
    negated.click(); // unticks the inverse: CommOK becomes true
    EXPECT_TRUE(model.CommOK());
    EXPECT_TRUE(shown.isChecked());
    shown.click(); // one-way: the model keeps its value
    EXPECT_TRUE(model.CommOK());
}
} // namespace
