#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/ViewModelBase.h"
#include "records/Motor_CmdFeedBack.h"

namespace {

// Records every notification of one object, in order, on the emitting thread.
struct NotificationLog
{
    struct Entry
    {
        bool changing;
        QString name;
        QVariant value;
    };

    explicit NotificationLog(ViewModelBase& model)
    {
        QObject::connect(
            &model, &ViewModelBase::PropertyChanging, &context,
            [this](const QString& name) {
                entries.push_back({true, name, {}});
            },
            Qt::DirectConnection);
        QObject::connect(
            &model, &ViewModelBase::PropertyChanged, &context,
            [this](const QString& name, const QVariant& value) {
                entries.push_back({false, name, value});
            },
            Qt::DirectConnection);
    }

    QObject context;
    std::vector<Entry> entries;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SetterStep
{
    double value;
    bool notifies;
};

TEST(ViewModelBaseTest, DoubleSetterNotifiesOnlyOnRealChange)
{
    // A sequence of writes to one property: equal values and NaN over NaN stay silent.
    const SetterStep steps[] = {
        {0.0, false}, // equal to the initial value
        {1.5, true},
        {1.5, false},
        {kNaN, true},
        {kNaN, false}, // NaN counts as equal to NaN
        {-0.0, true},
        {0.0, false}, // 0 and -0 compare equal
        {std::numeric_limits<double>::infinity(), true},
    };
    Motor_CmdFeedBack feedBack;
    NotificationLog log(feedBack);
    for (const SetterStep& step : steps)
    {
        log.entries.clear();
        SCOPED_TRACE(step.value);
        EXPECT_EQ(feedBack.set_Position(step.value), step.notifies);
        if (!step.notifies)
        {
            EXPECT_TRUE(log.entries.empty());
            continue;
        }
        ASSERT_EQ(log.entries.size(), 2u);
        EXPECT_TRUE(log.entries[0].changing);
        EXPECT_EQ(log.entries[0].name, QStringLiteral("Position"));
        EXPECT_FALSE(log.entries[1].changing);
        EXPECT_EQ(log.entries[1].name, QStringLiteral("Position"));
        const double carried = log.entries[1].value.toDouble();
        EXPECT_TRUE(carried == step.value || (std::isnan(carried) && std::isnan(step.value)));
        const double stored = feedBack.Position();
        EXPECT_TRUE(stored == step.value || (std::isnan(stored) && std::isnan(step.value)));
    }
}

class SampleModel : public ViewModelBase
{
    VANTRIQ_OBSERVABLE(QString, Text)
    VANTRIQ_OBSERVABLE(std::optional<QString>, MaybeText)
    VANTRIQ_OBSERVABLE(std::uint64_t, Big, 0)
    VANTRIQ_OBSERVABLE(DEV_MODE, Mode, DEV_MODE::停止)
    VANTRIQ_PLAIN(int, Quiet, 7)
};

TEST(ViewModelBaseTest, ValuesTravelInTheNotification)
{
    SampleModel model;
    NotificationLog log(model);

    EXPECT_TRUE(model.set_MaybeText(QString())); // absent -> empty text is a change
    EXPECT_FALSE(model.set_MaybeText(QString()));
    EXPECT_TRUE(model.set_Text(QStringLiteral("abc")));
    EXPECT_FALSE(model.set_Text(QStringLiteral("abc")));
    EXPECT_TRUE(model.set_Big(0xFFFFFFFFFFFFFFFFull));
    EXPECT_TRUE(model.set_Mode(DEV_MODE::刹车));
    model.set_Quiet(8); // plain: stored, never notified
    EXPECT_EQ(model.Quiet(), 8);

    std::vector<std::pair<QString, QVariant>> changed;
    for (const auto& entry : log.entries)
    {
        if (!entry.changing)
        {
            changed.emplace_back(entry.name, entry.value);
        }
    }
    ASSERT_EQ(changed.size(), 4u);
    EXPECT_EQ(changed[0].first, QStringLiteral("MaybeText"));
    EXPECT_TRUE(changed[0].second.isValid());
    EXPECT_EQ(changed[0].second.toString(), QString());
    EXPECT_EQ(changed[1].first, QStringLiteral("Text"));
    EXPECT_EQ(changed[1].second.toString(), QStringLiteral("abc"));
    EXPECT_EQ(changed[2].first, QStringLiteral("Big"));
    EXPECT_EQ(changed[2].second.toULongLong(), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(changed[3].first, QStringLiteral("Mode"));
    EXPECT_EQ(changed[3].second.toInt(), 3);
}

TEST(ViewModelBaseTest, WorkerWriteReachesUiListenerWithItsValue)
{
    Motor_CmdFeedBack feedBack;
    QObject uiListener; // lives on this (the UI) thread, so the call is queued to it
    std::vector<double> received;
    QThread* deliveredOn = nullptr;
    QObject::connect(&feedBack, &ViewModelBase::PropertyChanged, &uiListener,
                     [&](const QString& name, const QVariant& value) {
                         if (name == QStringLiteral("Velocity"))
                         {
                             received.push_back(value.toDouble());
                             deliveredOn = QThread::currentThread();
                         }
                     });

    std::thread worker([&] {
        for (int i = 1; i <= 50; ++i)
        {
            feedBack.set_Velocity(i);
        }
    });
    worker.join();

    QElapsedTimer timer;
    timer.start();
    while (received.size() < 50 && timer.elapsed() < 10000)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_EQ(received.size(), 50u);
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ(received[static_cast<std::size_t>(i)], i + 1); // order kept
    }
    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
}

} // namespace
