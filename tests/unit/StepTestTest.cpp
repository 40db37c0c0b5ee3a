/*
 * Tests the step list model, covering its text format, its stored settings and its menu edits, and
 * then the run that plays such a list on a drive. The run sees the drive only through the
 * callbacks of a StepRig, so most tests hand it a fake whose Sleep advances a counter, and RunHere
 * finishes on the calling thread without real waiting. Such a test fills the model, sets Start,
 * runs, and then compares the logged commands and waits. An onWait hook changes the drive or the
 * model in the middle of a run. The last test uses real threads to show that StopAll ends long
 * holds.
 */
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/Global.h"
#include "core/LogLineList.h"
#include "device/engine/StepTestRun.h"
#include "records/StepTest.h"

namespace {
// Each test keeps the settings in an INI file of its own temporary folder.
class StepTestModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The settings path is shared by the whole process, so the old one is kept before it is
        // replaced and TearDown can put it back for the tests that follow.
        m_previousFile = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
    }
    void TearDown() override { Global::SetSettingsFileForTest(m_previousFile); }

    // Reduces the list to pairs of value text and hold time, so that a whole list can be compared
    // in one expectation. Time is left out, and tests that care about it check it separately.
    static std::vector<std::pair<QString, double>> Steps(const StepTest& model)
    {
        std::vector<std::pair<QString, double>> steps;
        for (const StepParamererPtr& s : *model.Items())
        {
            steps.emplace_back(s->Value(), s->HoldTime());
        }
        return steps;
    }

    // The folder and its INI file go away when the fixture is destroyed, which is after TearDown
    // has pointed the settings elsewhere.
    QTemporaryDir m_dir;
    QString m_previousFile;
};

TEST_F(StepTestModelTest, NewModelHasFiveEmptyStepsAndTheStoredDefaults)
{
    StepTest model;
    EXPECT_EQ(Steps(model), (std::vector<std::pair<QString, double>>(5, {QString(), 0.0})));
    EXPECT_EQ(model.CurIndex(), 1);
    for (const StepParamererPtr& s : *model.Items())
    {
        EXPECT_EQ(s->Time(), 1.0);
    }
    model.Load(); // nothing stored: the defaults, and the list unchanged
    EXPECT_TRUE(model.Repeat());
    EXPECT_EQ(model.RepCount(), 10);
    EXPECT_EQ(model.Items()->size(), 5u);
}

TEST_F(StepTestModelTest, TryParseReadsTheStepListText)
{
    using Steps_t = std::vector<std::pair<QString, double>>;
    struct Case
    {
        const char* text;
        Steps_t steps;
    };
    // A line needs a comma to become a step, so "1.2" leaves an empty list and even the five
    // initial steps are gone. A hold time that is no number becomes 0, fields after the second are
    // ignored, blank lines are skipped, and the last line needs no line end.
    const Case cases[] = {
        {",0\r\n", {{"", 0.0}}},
        {"1.2\r\n", {}},
        {"0.5,abc\r\n", {{"0.5", 0.0}}},
        {"0.5,3,x\r\n", {{"0.5", 3.0}}},
        {" 1.57 , 5 \r\nStop,10\r\n", {{"1.57", 5.0}, {"Stop", 10.0}}},
        {"1,2\r\n\r\n-3,1e1", {{"1", 2.0}, {"-3", 10.0}}},
        // A lone LF does not end a line: one line, whose second field is "2\n3".
        {"1,2\n3,4", {{"1", 0.0}}},
        {"1,1,000.5\r\n", {{"1", 1.0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        StepTest model;
        model.TryParse(QString::fromUtf8(c.text));
        EXPECT_EQ(Steps(model), c.steps);
        for (const StepParamererPtr& s : *model.Items())
        {
            EXPECT_EQ(s->Time(), 1.0);
        }
    }
    // Both a null and an empty QString must leave the five initial steps alone, unlike "1.2"
    // above, which has text but no valid line and empties the list.
    StepTest model;
    model.TryParse(QString());
    model.TryParse(QStringLiteral(""));
    EXPECT_EQ(model.Items()->size(), 5u) << "an empty text changes nothing";
}

TEST_F(StepTestModelTest, ListTextRoundTripsThroughTheSettings)
{
    StepTest model;
    // The last step has an empty value but a hold time, which shows that an empty target survives
    // both the text form and the settings.
    model.TryParse(QStringLiteral("1.57,5\r\nStop,10\r\n,0.1\r\n"));
    EXPECT_EQ(model.ToString(), QStringLiteral("1.57,5\r\nStop,10\r\n,0.1\r\n"));
    model.set_Repeat(false);
    model.set_RepCount(3);
    model.Save();
    // The flag is read back as text because the stored spelling matters here, with its capital F.
    EXPECT_EQ(Global::ReadAppSettings<QString>(StepTest::kSection, StepTest::kRepeatName, {}),
              QStringLiteral("False"));

    StepTest other;
    // A second model can get these values only from the INI file, so equality proves that Save
    // wrote them and Load read them.
    other.Load();
    EXPECT_FALSE(other.Repeat());
    EXPECT_EQ(other.RepCount(), 3);
    EXPECT_EQ(Steps(other), Steps(model));
}

TEST_F(StepTestModelTest, MenuEditsInsertRemoveAndMarkStopSteps)
{
    StepTest model;
    model.TryParse(QStringLiteral("1,1\r\n2,2\r\n"));
    // After this call the list is 1, new, 2. The insert at -1 then puts another new step in front,
    // giving new, 1, new, 2, where each new step has an empty value and a 10 s hold.
    model.InsertStepAfter(0);
    model.InsertStepAfter(-1); // no selection: at the top
    EXPECT_EQ(Steps(model), (std::vector<std::pair<QString, double>>{
                                {QString(), 10.0}, {"1", 1.0}, {QString(), 10.0}, {"2", 2.0}}));
    // Index 2 is the second inserted step, which leaves new, 1, 2. The indexes -1 and 9 lie
    // outside the list and must change nothing.
    model.RemoveStep(2);
    model.RemoveStep(-1);
    model.RemoveStep(9);
    // Marking a stop step replaces only the value text, so the 10 s hold of the inserted step
    // stays.
    model.SetStopStep(0);
    model.SetStopStep(-1);
    EXPECT_EQ(Steps(model),
              (std::vector<std::pair<QString, double>>{{"Stop", 10.0}, {"1", 1.0}, {"2", 2.0}}));
}

TEST(StepTargetTest, OnlyFiniteFloatTargetsAreSent)
{
    struct Case
    {
        const char* text;
        std::optional<double> target;
    };
    // The limit is the range of float, not double: 3.4e38 still fits and 1e39 does not.
    // Surrounding blanks are accepted, and a comma counts as a group separator, so "1,5" reads as
    // 15 and not as 1.5.
    const Case cases[] = {
        {"1.5", 1.5},          {" -2e-1 ", -0.2},
        {"NaN", std::nullopt}, {"Infinity", std::nullopt},
        {"-∞", std::nullopt},  {"1e39", std::nullopt},
        {"3.4e38", 3.4e38},    {"Stop", std::nullopt},
        {"", std::nullopt},    {"1,5", 15.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StepTest::ReadTarget(QString::fromUtf8(c.text)), c.target);
    }
    // Seconds become whole milliseconds, 2.5 giving 2500. NaN and negative times give no hold, and
    // times too long for a 32-bit count stop at its maximum instead of overflowing.
    EXPECT_EQ(StepTestRun::HoldMs(std::nan("")), 0);
    EXPECT_EQ(StepTestRun::HoldMs(-1.0), 0);
    EXPECT_EQ(StepTestRun::HoldMs(2.5), 2500);
    EXPECT_EQ(StepTestRun::HoldMs(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(StepTestRun::HoldMs(std::numeric_limits<double>::infinity()),
              std::numeric_limits<std::int32_t>::max());
}

// A drive on a fake clock: every wait advances the clock; the position reaches a target
// ArriveMs after it was set. Commands are logged in order.
struct FakeDrive
{
    // Milliseconds. The clock starts at 1, which the upper time limit in the missing-row test adds
    // in.
    std::uint64_t now = 1;
    // What MechPos reports while a target is still being approached. It is not updated on arrival,
    // so the drive appears to be at 0 again after each new command until arriveMs has passed.
    double position = 0.0;
    double target = 0.0;
    std::uint64_t targetAt = 0;
    std::uint64_t arriveMs = 250;
    DEV_STA sta = DEV_STA::停止;
    bool linked = true;
    std::vector<std::string> log;
    std::vector<std::int64_t> waits;
    // Runs at every wait, after the clock moved.
    std::function<void()> onWait;
    // The position row is missing (no parameter table) from and until these times.
    std::uint64_t noRowFrom = 0;
    // The end is exclusive, so with both times at 0 the row is present throughout.
    std::uint64_t noRowUntil = 0;

    // The callbacks capture this, so the FakeDrive must outlive the run and must not be moved
    // while the rig is in use.
    StepRig Rig()
    {
        StepRig rig;
        rig.Run = [this] {
            log.push_back("run");
            sta = DEV_STA::运行;
        };
        rig.StopDrive = [this] {
            log.push_back("stop");
            // A fault outlasts the reset, so stopping the drive cannot hide it from a later state
            // query.
            sta = sta == DEV_STA::故障 ? sta : DEV_STA::停止;
        };
        rig.SetPosition = [this](double p) {
            // Not std::to_string: its decimal point follows the locale.
            std::array<char, 64> text{};
            // std::to_chars writes no terminating zero, so the returned end pointer bounds the
            // string. With six decimals, 1.5 is logged as "pos 1.500000".
            const auto end = std::to_chars(text.data(), text.data() + text.size(), p,
                                           std::chars_format::fixed, 6)
                                 .ptr;
            log.push_back("pos " + std::string(text.data(), end));
            target = p;
            targetAt = now;
        };
        rig.MechPos = [this]() -> std::optional<double> {
            if (now >= noRowFrom && now < noRowUntil)
            {
                return std::nullopt;
            }
            return now - targetAt >= arriveMs ? target : position;
        };
        rig.DevSta = [this] { return sta; };
        rig.Linked = [this] { return linked; };
        rig.Tick = [this] { return now; };
        // The clock moves before onWait runs, so a hook that compares now with a limit sees the
        // time at the end of the wait.
        rig.Sleep = [this](std::int64_t ms) {
            waits.push_back(ms);
            now += static_cast<std::uint64_t>(ms);
            if (onWait)
            {
                onWait();
            }
        };
        return rig;
    }
};

class StepTestRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A run goes on only while Start is set, so it has to be on before RunHere.
        model.set_Start(true);
        model.set_Repeat(false);
        // Log lines arrive through the event loop. Those still queued from an earlier test are
        // delivered first, so that Clear removes them too.
        QCoreApplication::processEvents();
        Global::LogLines().Clear();
    }
    // The log list's lines once the posted ones have arrived.
    static QStringList Logged()
    {
        QCoreApplication::processEvents();
        return Global::LogLines().Lines();
    }
    // Counts the waits of exactly this length, which tells holds apart from the short waits
    // between passes.
    std::int64_t Count(std::int64_t ms) const
    {
        return std::count(drive.waits.begin(), drive.waits.end(), ms);
    }

    FakeDrive drive;
    StepTest model;
};

TEST_F(StepTestRunTest, RunsEachTargetHoldsItCountsPassesAndStopsTheDrive)
{
    model.TryParse(QStringLiteral("1.5,2\r\n,0\r\n-0.5,0.3\r\n"));
    model.set_RepCount(2);
    StepTestRun run(model, drive.Rig());
    run.RunHere();
    // Run once (the drive runs from then on), each target once a pass, the reset at the end.
    EXPECT_EQ(drive.log, (std::vector<std::string>{"run", "pos 1.500000", "pos -0.500000",
                                                   "pos 1.500000", "pos -0.500000", "stop"}));
    // A hold is one single wait of its full length: 2 s gives one 2000 ms wait and 0.3 s one 300
    // ms wait in each of the two passes.
    EXPECT_EQ(Count(2000), 2);
    EXPECT_EQ(Count(300), 2);
    EXPECT_EQ(model.CurNum(), 2.0);
    EXPECT_EQ(model.CurIndex(), 0);
    for (const StepParamererPtr& s : *model.Items())
    {
        EXPECT_EQ(s->Time(), 0.0);
        EXPECT_EQ(s->StartTick.load(), 0u);
    }
}

TEST_F(StepTestRunTest, EmptyStepsCostAPassStepAndCountedTestsEnd)
{
    struct Case
    {
        int repCount;
        double passes;
        int waits;
    };
    // Five empty steps: one 100 ms pass each, the first at once.
    const Case cases[] = {{0, 1.0, 4}, {1, 1.0, 4}, {3, 3.0, 14}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.repCount);
        FakeDrive d;
        StepTest m;
        m.set_Repeat(false);
        m.set_RepCount(c.repCount);
        m.set_Start(true);
        StepTestRun run(m, d.Rig());
        run.RunHere();
        EXPECT_EQ(m.CurNum(), c.passes);
        EXPECT_EQ(d.waits, std::vector<std::int64_t>(c.waits, StepTestRun::kPassMs));
        // Empty steps never start the drive, yet the reset at the end is still sent.
        EXPECT_EQ(d.log, std::vector<std::string>{"stop"});
    }
}

TEST_F(StepTestRunTest, StopStepResetsOnceAndStaysUntilStopped)
{
    for (const char* stop : {"Stop", "STOP", "sToP"})
    {
        SCOPED_TRACE(stop);
        FakeDrive d;
        StepTest m;
        m.TryParse(QStringLiteral("0.2,0\r\n%1,0\r\n").arg(QString::fromUtf8(stop)));
        m.set_Start(true);
        // A stop step does not end the run, so the hook clears Start once the clock is past 5000.
        // By then a reset repeated on each pass would fill the log.
        d.onWait = [&] {
            if (d.now > 5000)
            {
                m.set_Start(false);
            }
        };
        StepTestRun run(m, d.Rig());
        run.RunHere();
        // The first "stop" comes from the step itself, the second from the end of the run.
        EXPECT_EQ(d.log, (std::vector<std::string>{"run", "pos 0.200000", "stop", "stop"}));
    }
}

TEST_F(StepTestRunTest, ListTextThatIsNoNumberWaitsWithoutACommand)
{
    model.TryParse(QStringLiteral("NaN,0\r\n1e39,0\r\nabc,0\r\n"));
    model.set_Repeat(true);
    // With Repeat on and no command to send, the list would go round without end, so the hook
    // stops it after 2 s of fake time.
    drive.onWait = [&] {
        if (drive.now > 2000)
        {
            model.set_Start(false);
        }
    };
    StepTestRun run(model, drive.Rig());
    run.RunHere();
    EXPECT_EQ(drive.log, std::vector<std::string>{"stop"});
}

TEST_F(StepTestRunTest, FaultEndsTheTestWithItsLogLine)
{
    model.TryParse(QStringLiteral("1,5\r\n2,5\r\n"));
    model.set_Repeat(true);
    // The first target is reached after about 250 ms and held for 5 s, so the clock passes 3000
    // during that hold and the second target must not be sent.
    drive.onWait = [&] {
        if (drive.now > 3000)
        {
            drive.sta = DEV_STA::故障;
        }
    };
    StepTestRun run(model, drive.Rig());
    Global::SetIsDebug(true); // the log line names its source
    run.RunHere();
    // The debug flag is global and must not stay on for later tests.
    Global::SetIsDebug(false);
    EXPECT_EQ(drive.log.back(), "stop");
    const QStringList lines = Logged();
    ASSERT_EQ(lines.filter(StepTestRun::kFaultText).size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(StepTestRun::kFaultText)[0].contains(StepTestRun::kLogSource));
    EXPECT_TRUE(model.Start()) << "the page clears Start when the thread has ended";
}

TEST_F(StepTestRunTest, LostLinkEndsTheTestBeforeTheNextCommand)
{
    model.TryParse(QStringLiteral("1,0\r\n2,0\r\n"));
    model.set_Repeat(true);
    // Without an arrival the first step cannot finish, so the run is still waiting on it when the
    // link drops at 500. The drive reset is expected even then.
    drive.arriveMs = 1000000; // never arrives
    drive.onWait = [&] { drive.linked = drive.now < 500; };
    StepTestRun run(model, drive.Rig());
    run.RunHere();
    EXPECT_EQ(drive.log, (std::vector<std::string>{"run", "pos 1.000000", "stop"}));
    EXPECT_EQ(Logged().filter(StepTestRun::kLinkLostText).size(), 1);
}

TEST_F(StepTestRunTest, AStepWithoutThePositionRowEndsTheTestSayingWhyUnlessTheRowReturns)
{
    struct Case
    {
        const char* name;
        std::uint64_t noRowUntil; // the row is missing from the start until then
        std::vector<std::string> log;
        double passes;
        int noted; // lines of kNoPositionText
    };
    constexpr auto kBlind = static_cast<std::uint64_t>(StepTestRun::kBlindMs);
    const Case cases[] = {
        // No table ever loaded: the drive got its target and the test ends.
        {"never", std::numeric_limits<std::uint64_t>::max(), {"run", "pos 1.000000", "stop"}, 0, 1},
        // A table being replaced: the row is back before the limit and the test goes on.
        {"for a moment",
         kBlind - 2 * StepTestRun::kPassMs,
         {"run", "pos 1.000000", "pos -1.000000", "stop"},
         1,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log list is shared by the whole process, so it is emptied for each case to keep the
        // count of noted lines its own.
        Global::LogLines().Clear();
        FakeDrive d;
        d.noRowUntil = c.noRowUntil;
        StepTest m;
        m.TryParse(QStringLiteral("1,0\r\n-1,0\r\n"));
        m.set_Repeat(false);
        m.set_RepCount(1);
        m.set_Start(true);
        // A test that waited for good would be stopped here, its drive long at the target.
        d.onWait = [&] {
            if (d.now > 60000)
            {
                m.set_Start(false);
            }
        };
        StepTestRun run(m, d.Rig());
        run.RunHere();
        EXPECT_EQ(d.log, c.log);
        EXPECT_EQ(m.CurNum(), c.passes);
        EXPECT_EQ(Logged().filter(StepTestRun::kNoPositionText).size(), c.noted);
        if (c.noted > 0)
        {
            // Within a pass of the limit, counted from the first look for the position.
            EXPECT_GE(d.now, kBlind);
            // The 1 is the clock's starting value, and the two passes are the margin for noticing
            // that the limit is over.
            EXPECT_LE(d.now, 1 + kBlind + 2 * StepTestRun::kPassMs);
        }
    }
}

TEST_F(StepTestRunTest, NegativeIndexStartsAtTheTopAndAnEmptyListEndsAtOnce)
{
    model.TryParse(QStringLiteral("1,0\r\n"));
    model.set_RepCount(1);
    bool moved = false;
    drive.onWait = [&] {
        // Only the first wait loses the selection. The run must take up the top step again without
        // sending its target a second time, and still count one pass.
        if (!moved)
        {
            moved = true;
            model.set_CurIndex(-1); // the grid lost its selection
        }
    };
    StepTestRun run(model, drive.Rig());
    run.RunHere();
    EXPECT_EQ(drive.log, (std::vector<std::string>{"run", "pos 1.000000", "stop"}));
    EXPECT_EQ(model.CurNum(), 1.0);

    FakeDrive d;
    StepTest empty;
    // A null list is treated like an empty one: no wait and no position command, only the final
    // reset.
    empty.set_Items(nullptr);
    empty.set_Start(true);
    StepTestRun emptyRun(empty, d.Rig());
    emptyRun.RunHere();
    EXPECT_TRUE(d.waits.empty());
    EXPECT_EQ(d.log, std::vector<std::string>{"stop"});
}

// On its own thread with the real clock: the emergency stop's StopAll wakes a long hold in every
// run of the process at once and each ends with its drive reset.
TEST(StepTestThreadTest, StopAllWakesEveryHoldAndEachRunResetsItsDrive)
{
    // The counters are atomic because the run's thread writes them while the test reads them. The
    // run is declared last and so destroyed first, before the model and the counters that its
    // callbacks use.
    struct Panel
    {
        StepTest model;
        std::atomic<int> runs{0};
        std::atomic<int> stops{0};
        std::atomic<bool> holding{false};
        std::unique_ptr<StepTestRun> run;
    };
    Panel panels[2];
    for (Panel& p : panels)
    {
        p.model.TryParse(QStringLiteral("0.1,3600\r\n"));
        p.model.set_Start(true);
        StepRig rig;
        rig.Run = [&p] { ++p.runs; };
        rig.StopDrive = [&p] { ++p.stops; };
        rig.SetPosition = [](double) {};
        // Reports the target itself, so the step arrives at once and its 3600 s hold begins. The
        // flag is set at the position read, just before that hold.
        rig.MechPos = [&p]() -> std::optional<double> {
            p.holding.store(true);
            return 0.1;
        };
        rig.DevSta = [] { return DEV_STA::停止; };
        p.run = std::make_unique<StepTestRun>(p.model, rig);
        ASSERT_TRUE(p.run->Begin(nullptr));
    }
    for (Panel& p : panels)
    {
        while (!p.holding.load())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(p.run->Begin(nullptr)) << "one test at a time";
    }
    // One static call must reach both runs, as neither is stopped on its own.
    StepTestRun::StopAll();
    for (Panel& p : panels)
    {
        p.run->Join(); // a 3600 s hold: returns only because the stop woke it
        EXPECT_FALSE(p.model.Start());
        EXPECT_FALSE(p.run->Running());
        EXPECT_EQ(p.runs.load(), 1);
        EXPECT_EQ(p.stops.load(), 1);
    }
}
} // namespace
