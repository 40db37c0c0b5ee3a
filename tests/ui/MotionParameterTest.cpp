#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "DriveSimPage.h"
#include "DriveWire.h"
#include "ObjectsRemoved.h"
#include "core/Handover.h"
#include "device/engine/Motor_Data.h"
#include "ui/motionparameter/MotionParameter.h"
#include "ui/template/WinTemplate.h"

// The motor-parameter page against the simulated drive: it fills from the drive's motor objects
// when it opens, writes the seven values and colours each box by what the drive holds
// afterwards, writes nothing for a box that does not read, and sends the device-id command.
namespace {

using namespace drivewire;

constexpr std::array<const char*, MotionParameter::kBoxCount> kBoxes = {
    "txbMtPole", "txbMtCurr", "txbMtRatio", "txbMtR", "txbMtL", "txbMtKT"};
// The drive's objects behind the boxes, in the boxes' order.
constexpr std::array<int, MotionParameter::kBoxCount> kObjects = {0x7017, 0x7018, 0x7019,
                                                                  0x7020, 0x7021, 0x7022};

class MotionParameterTest : public DriveSimPage
{
protected:
    // Opens the page in its window; with [in] waitFill, until the bulk read has filled it.
    void Open(bool waitFill = true)
    {
        std::atomic_bool* done = &readDone;
        driver.OnParamUpdate.Add([done](bool, bool) { done->store(true); });
        page = new MotionParameter(driver);
        window = std::make_unique<WinTemplate>(page, QStringLiteral("电机参数"), 400, 500);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        if (waitFill)
        {
            ASSERT_TRUE(QTest::qWaitFor([&] { return readDone.load(); }, kLongWaitMs));
            // The flag is set on the reading thread before the page's own handler is queued:
            // once the read's task has ended, that handler waits in the queue.
            WaitForPool(*QThreadPool::globalInstance());
            QCoreApplication::processEvents();
        }
    }
    void TearDown() override
    {
        // The page's bulk read ends before the link goes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return readDone.load(); }, kLongWaitMs));
        window.reset();
        DriveSimPage::TearDown();
    }
    template <class T = QLineEdit>
    T* Find(const char* name) const
    {
        T* child = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    std::vector<QString> Texts() const
    {
        std::vector<QString> out;
        for (const char* name : kBoxes)
        {
            out.push_back(Find(name)->text());
        }
        return out;
    }
    void Enter(const std::array<const char*, MotionParameter::kBoxCount>& texts)
    {
        for (std::size_t i = 0; i < texts.size(); ++i)
        {
            Find(kBoxes[i])->setText(QString::fromUtf8(texts[i]));
        }
    }
    // Presses "确定" and waits for the write (if one starts) to end.
    void Write()
    {
        QSignalSpy done(page, &MotionParameter::WriteDone);
        Find<QPushButton>("btnSetParam")->click();
        if (page->Writing())
        {
            EXPECT_FALSE(Find<QPushButton>("btnSetParam")->isEnabled());
            ASSERT_TRUE(done.wait(kLongWaitMs));
        }
        EXPECT_TRUE(Find<QPushButton>("btnSetParam")->isEnabled());
    }
    void SetDriveValue(int index, float value)
    {
        sim->UpdateMotor(kDrive, [&](drivesim::SimMotor& m) {
            drivesim::SimParam* p = m.Params.FindSdo(index, 0);
            ASSERT_NE(p, nullptr);
            const Bytes bytes = F32(value);
            drivesim::SimParamTable::SetValue(*p, bytes);
        });
    }
    std::vector<Wire> SdoWrites() const
    {
        std::vector<Wire> out;
        for (const Wire& w : RunFrames(*sim))
        {
            if (w.Type == 18)
            {
                out.push_back(w);
            }
        }
        return out;
    }
    std::vector<drivesim::Received> FramesOfType(int type) const
    {
        std::vector<drivesim::Received> out;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            if (r.What == drivesim::Received::Kind::Frame && r.Type == type)
            {
                out.push_back(r);
            }
        }
        return out;
    }
    // Every box empty, marked "未读取" in red, and no torque type selected.
    void ExpectAllNotRead() const
    {
        std::array<bool, MotionParameter::kBoxCount + 1> all{};
        all.fill(true);
        EXPECT_EQ(page->NotRead(), all);
        std::vector<const char*> names(kBoxes.begin(), kBoxes.end());
        names.push_back("txbCurrMax");
        for (const char* name : names)
        {
            SCOPED_TRACE(name);
            EXPECT_TRUE(Find(name)->text().isEmpty());
            EXPECT_EQ(Find(name)->placeholderText(), QStringLiteral("未读取"));
            EXPECT_TRUE(Find(name)->styleSheet().contains(QStringLiteral("#ff0000")));
        }
        EXPECT_EQ(Find<QComboBox>("cboTorque")->currentIndex(), -1);
    }
    static std::array<QRgb, MotionParameter::kBoxCount> All(QRgb colour)
    {
        std::array<QRgb, MotionParameter::kBoxCount> out{};
        out.fill(colour);
        return out;
    }

    std::atomic_bool readDone{false};
    MotionParameter* page = nullptr;
    std::unique_ptr<WinTemplate> window;
};

TEST_F(MotionParameterTest, OpeningFillsTheBoxesFromTheDrive)
{
    Connect();
    Open();
    auto* torque = Find<QComboBox>("cboTorque");
    ASSERT_EQ(torque->count(), Motor_Data::kModelNameCount);
    EXPECT_TRUE(torque->itemText(0).isEmpty());
    EXPECT_EQ(torque->currentIndex(), 3);
    EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("7"), QStringLiteral("6.5"),
                                             QStringLiteral("10"), QStringLiteral("0.35"),
                                             QStringLiteral("0.12"), QStringLiteral("0.08")}));
    EXPECT_EQ(Find("txbCurrMax")->text(), QStringLiteral("30"));
    EXPECT_EQ(Find<QSpinBox>("numDevId")->value(), kDrive);
    EXPECT_TRUE(Find<QSpinBox>("numDevId")->isEnabled());

    // A maximum current of 0 leaves the box; pole pairs show whole, the rest with three places.
    driver.Data.Prop.ProtectCurrent.store(0.0);
    driver.Data.Prop.PolePairs.store(7.6);
    driver.Data.Prop.PhaseR.store(1.23456);
    driver.Data.Prop.MotorModel.store(99); // beyond the table: no type selected
    driver.OnParamUpdate.Raise(false, true);
    EXPECT_EQ(Find("txbCurrMax")->text(), QStringLiteral("30"));
    EXPECT_EQ(Find("txbMtPole")->text(), QStringLiteral("8"));
    EXPECT_EQ(Find("txbMtR")->text(), QStringLiteral("1.235"));
    EXPECT_EQ(torque->currentIndex(), -1);

    // A failed read or a servo-table update changes nothing; a hidden page fills when shown.
    driver.Data.Prop.PhaseR.store(2.0);
    driver.OnParamUpdate.Raise(false, false);
    driver.OnParamUpdate.Raise(true, false);
    EXPECT_EQ(Find("txbMtR")->text(), QStringLiteral("1.235"));
    window->hide();
    driver.OnParamUpdate.Raise(false, true);
    EXPECT_EQ(Find("txbMtR")->text(), QStringLiteral("1.235"));
    window->show();
    EXPECT_EQ(Find("txbMtR")->text(), QStringLiteral("2"));
}

// Nothing the drive did not send is shown as its: a silent drive leaves every box empty and
// marked "未读取", the torque type without a selection.
TEST_F(MotionParameterTest, ASilentDriveLeavesEveryBoxNotReadAndAnUnknownIdCannotBeSent)
{
    Connect();
    sim->SetSilent(true);
    driver.Data.DevInfo.set_DeviceID(0);
    Open();
    ExpectAllNotRead();
    EXPECT_FALSE(Find<QSpinBox>("numDevId")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnSetDevId")->isEnabled());
    sim->ClearReceived();
    page->ButtonSetDevId_Click();
    driver.Reset(kDrive, false, 7); // a marker after which nothing else may follow
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sim->ReceivedLog().empty(); }, kLongWaitMs));
    ASSERT_EQ(sim->ReceivedLog().size(), 1u);
    EXPECT_EQ(sim->ReceivedLog()[0].Type, 4);
}

// A drive without the motor objects, after a drive that had them: the boxes show neither the
// earlier drive's values nor defaults, "确定" with empty boxes writes nothing and says so, and
// values typed in are written but, the drive refusing every read-back, show red.
TEST_F(MotionParameterTest, ADriveWithoutTheMotorObjectsShowsNothingAsReadAndAWriteRed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    drivesim::Options options;
    options.ParamSource =
        DefinitionsWithout(dir, {0x7017, 0x7018, 0x7019, 0x701E, 0x7020, 0x7021, 0x7022, 0x7024});
    ASSERT_FALSE(options.ParamSource.empty());
    Connect(std::move(options));
    // The earlier drive's values stay in the motor record.
    driver.Data.Prop.PolePairs.store(7.0);
    driver.Data.Prop.RatedCurrent.store(6.5);
    driver.Data.Prop.ProtectCurrent.store(30.0);
    driver.Data.Prop.MotorModel.store(3);
    sim->ClearReceived();
    Open();
    // The page asked for every one of its objects.
    for (const int index : {0x7017, 0x7018, 0x7019, 0x701E, 0x7020, 0x7021, 0x7022, 0x7024})
    {
        const std::vector<drivesim::Received> reads = FramesOfType(17);
        EXPECT_TRUE(std::any_of(reads.begin(), reads.end(),
                                [&](const drivesim::Received& r) {
                                    return r.Data[0] == (index & 0xFF) && r.Data[1] == index >> 8;
                                }))
            << std::hex << index;
    }
    ExpectAllNotRead();
    // Another page's successful bulk read does not make the refused objects read.
    driver.OnParamUpdate.Raise(false, true);
    ExpectAllNotRead();

    sim->ClearReceived();
    toasts.clear();
    QTest::mouseClick(Find<QPushButton>("btnSetParam"), Qt::LeftButton);
    EXPECT_FALSE(page->Writing());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);

    Find<QComboBox>("cboTorque")->setCurrentIndex(5);
    toasts.clear();
    QTest::mouseClick(Find<QPushButton>("btnSetParam"), Qt::LeftButton);
    EXPECT_FALSE(page->Writing());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_TRUE(toasts[0].Message.contains(QStringLiteral("极对数")))
        << toasts[0].Message.toStdString();
    QTest::qWait(300); // time for a wrongly sent write to show up
    EXPECT_EQ(SdoWrites(), std::vector<Wire>{});

    const std::array<const char*, MotionParameter::kBoxCount> typed = {"7",    "6.5",  "10",
                                                                       "0.35", "0.12", "0.08"};
    for (std::size_t i = 0; i < kBoxes.size(); ++i)
    {
        QTest::keyClicks(Find(kBoxes[i]), QString::fromLatin1(typed[i]));
    }
    // Typed values are the user's: no longer marked.
    const std::array<bool, MotionParameter::kBoxCount + 1> typedMarks = {false, false, false, false,
                                                                         false, false, true};
    EXPECT_EQ(page->NotRead(), typedMarks);
    QSignalSpy done(page, &MotionParameter::WriteDone);
    QTest::mouseClick(Find<QPushButton>("btnSetParam"), Qt::LeftButton);
    ASSERT_TRUE(page->Writing());
    ASSERT_TRUE(done.wait(kLongWaitMs));
    EXPECT_EQ(SdoWrites().size(), 7u);
    EXPECT_EQ(page->Colours(), All(MotionParameter::kRed));
    for (const char* name : kBoxes)
    {
        EXPECT_TRUE(Find(name)->styleSheet().contains(QStringLiteral("#ff0000"))) << name;
    }
    EXPECT_EQ(Texts(), (std::vector<QString>{QStringLiteral("7"), QStringLiteral("6.5"),
                                             QStringLiteral("10"), QStringLiteral("0.35"),
                                             QStringLiteral("0.12"), QStringLiteral("0.08")}));
}

// What the drive holds afterwards decides each box's colour: within 0.01 of the entry green-
// yellow, else red; the drive here refuses the writes, so it keeps the values set before.
TEST_F(MotionParameterTest, WriteAndVerifyColoursEachBoxByTheValueReadBack)
{
    Connect();
    Open();
    Find<QComboBox>("cboTorque")->setCurrentIndex(5);
    Enter({"7", "6.5", "10", "0.35", "0.12", "0.08"});
    sim->ClearReceived();
    Write();
    // The seven writes in the drive's order, then the read-back; everything holds.
    const std::vector<Wire> writes = {{18, Sdo(0x7017, F32(7))},    {18, Sdo(0x7024, {5, 0})},
                                      {18, Sdo(0x7018, F32(6.5))},  {18, Sdo(0x7019, F32(10))},
                                      {18, Sdo(0x7020, F32(0.35))}, {18, Sdo(0x7021, F32(0.12))},
                                      {18, Sdo(0x7022, F32(0.08))}};
    EXPECT_EQ(SdoWrites(), writes);
    EXPECT_EQ(page->Colours(), All(MotionParameter::kGreenYellow));
    EXPECT_TRUE(Find(kBoxes[0])->styleSheet().contains(QStringLiteral("#adff2f")));
    EXPECT_EQ(driver.Data.Prop.MotorModel.load(), 5);

    struct Case
    {
        float held; // what the drive keeps for pole pairs
        QRgb colour;
    };
    const Case cases[] = {
        {7.005f, MotionParameter::kGreenYellow},
        {7.02f, MotionParameter::kRed},
        {std::nanf(""), MotionParameter::kRed},
    };
    sim->UpdateMotor(kDrive, [](drivesim::SimMotor& m) { m.RefuseWrites = true; });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.held);
        SetDriveValue(kObjects[0], c.held);
        Write();
        std::array<QRgb, MotionParameter::kBoxCount> expected = All(MotionParameter::kGreenYellow);
        expected[0] = c.colour;
        EXPECT_EQ(page->Colours(), expected);
    }
    EXPECT_TRUE(Find(kBoxes[0])->styleSheet().contains(QStringLiteral("#ff0000")));
}

TEST_F(MotionParameterTest, ABoxThatDoesNotReadWritesNothingAndWhitensAll)
{
    Connect();
    Open();
    Write();
    ASSERT_EQ(page->Colours(), All(MotionParameter::kGreenYellow));
    for (const char* bad : {"abc", "", "1e999"})
    {
        SCOPED_TRACE(bad);
        Enter({"7", "6.5", "10", bad, "0.12", "0.08"});
        sim->ClearReceived();
        Write();
        EXPECT_FALSE(page->Writing());
        EXPECT_EQ(page->Colours(), All(MotionParameter::kWhite));
        EXPECT_EQ(SdoWrites(), std::vector<Wire>{});
    }
}

TEST_F(MotionParameterTest, DuringATraceTheValuesAreWrittenButNotVerified)
{
    Connect();
    Open();
    Write();
    ASSERT_EQ(page->Colours(), All(MotionParameter::kGreenYellow));
    driver.set_IsTrace(true);
    Enter({"8", "6", "12", "0.5", "0.2", "0.1"});
    sim->ClearReceived();
    Write();
    // Queued without waiting for acknowledgements: they go out after the write has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return SdoWrites().size() >= 7; }, kLongWaitMs));
    driver.set_IsTrace(false);
    EXPECT_EQ(SdoWrites().size(), 7u);
    EXPECT_TRUE(FramesOfType(17).empty());
    EXPECT_EQ(page->Colours(), All(MotionParameter::kWhite));
}

TEST_F(MotionParameterTest, MaximumCurrentAndDeviceIdSendTheirFrames)
{
    Connect();
    Open();
    sim->ClearReceived();
    for (const char* text : {"abc", "12.5"})
    {
        Find("txbCurrMax")->setText(QString::fromLatin1(text));
        Find<QPushButton>("btnSetCurrMax")->click();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !SdoWrites().empty(); }, kLongWaitMs));
    EXPECT_EQ(SdoWrites(), (std::vector<Wire>{{18, Sdo(0x701E, F32(12.5))}}));

    const std::uint64_t uid = driver.Data.DevInfo.McuUID();
    ASSERT_NE(uid, 0u);
    Find<QSpinBox>("numDevId")->setValue(5);
    Find<QPushButton>("btnSetDevId")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FramesOfType(7).empty(); }, kLongWaitMs));
    const std::vector<drivesim::Received> ids = FramesOfType(7);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].DeviceId, kDrive);
    EXPECT_EQ(ids[0].Aux, 5); // identifier bits 16-23
    Bytes le;
    for (int i = 0; i < 8; ++i)
    {
        le.push_back(static_cast<std::uint8_t>(uid >> (8 * i)));
    }
    EXPECT_EQ(ids[0].Data, le);
    // The simulated drive takes the new id and names itself under it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim->Motor(5).has_value(); }, kLongWaitMs));
}

} // namespace
