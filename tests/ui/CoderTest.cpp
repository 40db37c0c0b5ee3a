#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <QTemporaryDir>
#include <QThreadPool>

#include "DriveSimPage.h"
#include "ObjectsRemoved.h"
#include "core/Handover.h"

#include <thread>

#include "ui/coder/Coder.h"
#include "ui/template/WinTemplate.h"

// The encoder page against the simulated drive: it fills from the drive's object 0x7016 when it
// opens, writes the chosen types with 17 bits, and never sends a type it has no selection for.
namespace {
class CoderTest : public DriveSimPage
{
protected:
    void Open()
    {
        page = new Coder(driver);
        window = std::make_unique<WinTemplate>(page, QStringLiteral("编码器"), 360, 400);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        // The bulk read started by the page ends before the link goes.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !SdoReadRunning(); }, kLongWaitMs));
        window.reset();
        DriveSimPage::TearDown();
    }
    bool SdoReadRunning() const { return page != nullptr && !updated.load(); }
    void CountUpdates()
    {
        driver.OnParamUpdate.Add([this](bool, bool) { updated.store(true); });
    }
    template <class T>
    T* Find(const char* name) const
    {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    QComboBox* Low() const { return Find<QComboBox>("cboEncLo"); }
    QComboBox* High() const { return Find<QComboBox>("cboEncHi"); }
    QString Bits() const { return Find<QLabel>("txbEncBits")->text(); }
    std::vector<std::uint8_t> DriveEncoder() const
    {
        std::vector<std::uint8_t> value;
        sim->UpdateMotor(kDrive, [&value](drivesim::SimMotor& motor) {
            if (const drivesim::SimParam* p = motor.Params.FindSdo(0x7016, 0))
            {
                value.assign(p->Value.begin(), p->Value.begin() + 4);
            }
        });
        return value;
    }
    bool Write()
    {
        Find<QPushButton>("btnSetEncoder")->click();
        return QTest::qWaitFor([this] { return !page->Writing(); }, kLongWaitMs);
    }
    // Waits until the page's own read has ended and its result is shown.
    void WaitRead()
    {
        ASSERT_TRUE(QTest::qWaitFor([this] { return updated.load(); }, kLongWaitMs));
        WaitForPool(*QThreadPool::globalInstance());
        QCoreApplication::processEvents();
    }
    // The encoder reads the drive received.
    std::size_t EncoderReads() const
    {
        std::size_t count = 0;
        for (const std::vector<std::uint8_t>& frame : Received(CANCOM_MODE::SDO_READ))
        {
            // Frame: "AT", four identifier bytes, the length, then index low and high.
            count += frame.size() > 8 && frame[7] == 0x16 && frame[8] == 0x70 ? 1 : 0;
        }
        return count;
    }

    std::atomic_bool updated{false};
    Coder* page = nullptr;
    std::unique_ptr<WinTemplate> window;
};

TEST_F(CoderTest, OpeningShowsTheDrivesEncoderTypesAndBits)
{
    Connect();
    CountUpdates();
    Open();
    // The page's own read shown first, so its late end cannot overwrite what follows.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->Reading(); }, kLongWaitMs));
    ASSERT_FALSE(Bits().isEmpty());
    // The drive holds 01 03 11 00.
    EXPECT_EQ(Low()->currentText(), QStringLiteral("BiSS-C单圈"));
    EXPECT_EQ(High()->currentText(), QStringLiteral("BiSS-C单圈"));
    EXPECT_EQ(Bits(), QStringLiteral("17bits"));

    // Raised on the UI thread itself, the update runs at once instead of waiting for itself.
    driver.Data.Prop.EncLow.store(2);
    driver.Data.Prop.EncHigh.store(99); // beyond the list: no selection
    driver.OnParamUpdate.Raise(false, true);
    EXPECT_EQ(Low()->currentIndex(), 2);
    EXPECT_EQ(High()->currentIndex(), -1);
    // A failed bulk read or a servo-table update changes nothing.
    driver.Data.Prop.EncLow.store(0);
    driver.OnParamUpdate.Raise(false, false);
    driver.OnParamUpdate.Raise(true, false);
    EXPECT_EQ(Low()->currentIndex(), 2);
}

TEST_F(CoderTest, OkWritesTheChosenTypesWith17BitsAndTurnsGreen)
{
    Connect();
    CountUpdates();
    Open();
    // The page's own read shown first, so its late end cannot overwrite what follows.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->Reading(); }, kLongWaitMs));
    ASSERT_FALSE(Bits().isEmpty());
    Low()->setCurrentIndex(2);
    High()->setCurrentIndex(4);
    ASSERT_TRUE(Write());
    const std::vector<std::uint8_t> frame = {0x41, 0x54, 0x90, 0x07, 0xE8, 0x0C, 0x08, 0x16, 0x70,
                                             0x00, 0x00, 0x02, 0x04, 0x11, 0x00, 0x0D, 0x0A};
    EXPECT_EQ(Received(CANCOM_MODE::SDO_WRITE), std::vector<std::vector<std::uint8_t>>{frame});
    EXPECT_EQ(DriveEncoder(), (std::vector<std::uint8_t>{2, 4, 17, 0}));
    EXPECT_EQ(page->ButtonColour(), Coder::kGreen);
    EXPECT_TRUE(
        Find<QPushButton>("btnSetEncoder")->styleSheet().contains(QStringLiteral("#008000")));
    // The read-back raises no update: the lists keep the user's choice.
    EXPECT_EQ(Low()->currentIndex(), 2);
    EXPECT_EQ(High()->currentIndex(), 4);
}

TEST_F(CoderTest, ASilentDriveLeavesNoSelectionAndNothingIsWrittenWithout)
{
    Connect();
    sim->SetSilent(true);
    CountUpdates();
    Open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return updated.load(); }, kLongWaitMs));
    QApplication::processEvents();
    EXPECT_EQ(Low()->currentIndex(), -1);
    EXPECT_EQ(High()->currentIndex(), -1);
    EXPECT_TRUE(Bits().isEmpty());

    // One list without a selection: the index -1 would go out as 0xFF.
    Low()->setCurrentIndex(1);
    ASSERT_TRUE(Write());
    EXPECT_TRUE(Received(CANCOM_MODE::SDO_WRITE).empty());
    EXPECT_EQ(page->ButtonColour(), Coder::kRed);

    // Both chosen, no reply: red.
    High()->setCurrentIndex(1);
    ASSERT_TRUE(Write());
    EXPECT_EQ(Received(CANCOM_MODE::SDO_WRITE).size(), 1u);
    EXPECT_EQ(page->ButtonColour(), Coder::kRed);
}

// A drive without object 0x7016, after a drive that had it: the page asks for the object, shows
// neither the earlier drive's types nor a default, and "确定" without a choice writes nothing.
TEST_F(CoderTest, ADriveWithoutTheEncoderObjectShowsNothingAsRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    drivesim::Options options;
    options.ParamSource = DefinitionsWithout(dir, {0x7016});
    ASSERT_FALSE(options.ParamSource.empty());
    Connect(std::move(options));
    // What the earlier drive reported stays in the motor record; the link-up's read of this
    // drive was refused.
    driver.Data.Prop.EncLow.store(2);
    driver.Data.Prop.EncHigh.store(4);
    driver.Data.Prop.EncBits.store(17);
    sim->ClearReceived();
    CountUpdates();
    Open();
    WaitRead();
    EXPECT_GE(EncoderReads(), 1u);
    EXPECT_EQ(Low()->currentIndex(), -1);
    EXPECT_EQ(High()->currentIndex(), -1);
    EXPECT_TRUE(Bits().isEmpty());
    // Another page's successful bulk read does not make the refused object read.
    driver.OnParamUpdate.Raise(false, true);
    EXPECT_EQ(Low()->currentIndex(), -1);
    EXPECT_TRUE(Bits().isEmpty());

    // "确定" without a choice: a notice, nothing written.
    sim->ClearReceived();
    toasts.clear();
    QTest::mouseClick(Find<QPushButton>("btnSetEncoder"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->Writing(); }, kLongWaitMs));
    QTest::qWait(300); // time for a wrongly sent write to show up
    EXPECT_TRUE(Received(CANCOM_MODE::SDO_WRITE).empty());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].Kind, NotificationType::Warning);
    EXPECT_EQ(page->ButtonColour(), Coder::kRed);

    // Chosen: the write goes out once, the drive refuses it: red.
    Low()->setCurrentIndex(1);
    High()->setCurrentIndex(3);
    QTest::mouseClick(Find<QPushButton>("btnSetEncoder"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !page->Writing(); }, kLongWaitMs));
    EXPECT_EQ(Received(CANCOM_MODE::SDO_WRITE).size(), 1u);
    EXPECT_EQ(page->ButtonColour(), Coder::kRed);
}

// An object an earlier drive refused is asked again: this drive has it, and the page shows it.
TEST_F(CoderTest, AnObjectAnEarlierDriveRefusedIsAskedAgain)
{
    Connect();
    const Motor_ParameterSnapshot sdos = driver.ParamManager().SDOs();
    const auto row = std::find_if(sdos->begin(), sdos->end(),
                                  [](const Motor_ParameterPtr& r) { return r->Code() == 0x7016; });
    ASSERT_NE(row, sdos->end());
    (*row)->set_Invalid(true);
    driver.Data.Prop.EncLow.store(0);
    driver.Data.Prop.EncHigh.store(0);
    driver.Data.Prop.EncBits.store(0);
    sim->ClearReceived();
    CountUpdates();
    Open();
    WaitRead();
    EXPECT_GE(EncoderReads(), 1u);
    EXPECT_EQ(Low()->currentText(), QStringLiteral("BiSS-C单圈"));
    EXPECT_EQ(High()->currentText(), QStringLiteral("BiSS-C单圈"));
    EXPECT_EQ(Bits(), QStringLiteral("17bits"));
}

TEST_F(CoderTest, APageDeletedBeforeTheUpdateIsNeverReached)
{
    Connect();
    CountUpdates();
    Open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return updated.load(); }, kLongWaitMs));
    window.reset();
    page = nullptr;
    std::thread raiser([this] { driver.OnParamUpdate.Raise(false, true); });
    raiser.join();
    driver.OnParamUpdate.Raise(false, true);
    QApplication::processEvents();
    SUCCEED();
}
} // namespace
