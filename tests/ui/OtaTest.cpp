#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "OtaTestImage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "ui/ota/Ota.h"
#include "ui/template/WinTemplate.h"

// The CAN firmware page against the simulated drive over a pseudo-terminal, as the user works
// it: choose a file, start, read the verdict.
namespace {
using drivesim::DriveSim;
using drivesim::SimOtaOptions;

// Only tells "ended" from "hung": an update that fails at its start waits 2 x 2500 ms.
constexpr int kLongWaitMs = 60000;
constexpr int kDrive = drivesim::kDefaultDeviceId;

// A page in its tool window over [in] driver; the file dialog answers with Chosen.
class OtaPageHarness
{
public:
    explicit OtaPageHarness(Motor_Driver& driver)
    {
        page = new Ota(driver, [this](QWidget*, const QString& title, const QString& filter) {
            titles.push_back(title + QLatin1Char('|') + filter);
            return chosen;
        });
        window = std::make_unique<WinTemplate>(page, QStringLiteral("固件更新"), 500, 300);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    template <class T>
    T* Find(const char* name) const
    {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    QString Info() const { return Find<QLabel>("txbInfo")->text(); }
    QProgressBar* Bar() const { return Find<QProgressBar>("progress"); }

    // Writes [in] bytes to a file and chooses it.
    QString Load(const QByteArray& bytes, const QString& name = QStringLiteral("fw.bin"))
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        Choose(path);
        return path;
    }
    void Choose(const QString& path)
    {
        chosen = path;
        Find<QPushButton>("btnBrowse")->click();
        QApplication::processEvents();
    }
    // Start, then the verdict.
    bool Run()
    {
        Find<QPushButton>("btnStart")->click();
        return QTest::qWaitFor([this] { return !page->Running() && Info() != Ota::kRunningText; },
                               kLongWaitMs);
    }

    QTemporaryDir dir;
    QString chosen;
    std::vector<QString> titles;
    Ota* page = nullptr;
    std::unique_ptr<WinTemplate> window;
};

class OtaSimTest : public ::testing::Test
{
protected:
    // [in] replyDelay: how late the drive answers each request.
    explicit OtaSimTest(std::chrono::milliseconds replyDelay = {}) : sim(WithDelay(replyDelay)) {}
    static drivesim::Options WithDelay(std::chrono::milliseconds replyDelay)
    {
        drivesim::Options options;
        options.ReplyDelay = replyDelay;
        return options;
    }

    void SetUp() override
    {
        // A frozen engine clock: the link never counts as lost while a stage waits.
        driver.SetClockForTest([] { return std::uint64_t{1000}; });
        const std::string path = sim.Start();
        ASSERT_FALSE(path.empty()) << sim.LastError();
        std::atomic_bool linked{false};
        const auto token = driver.OnStateChanged.Add([&linked](EVMODE mode, const QVariant& on) {
            if (mode == EVMODE::COMMSTA && on.toBool())
            {
                linked.store(true);
            }
        });
        ASSERT_TRUE(driver.Open(QString::fromStdString(path), drivesim::kLineBaud, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        ASSERT_TRUE(QTest::qWaitFor([&linked] { return linked.load(); }, kLongWaitMs));
        driver.OnStateChanged.Remove(token);
        ui = std::make_unique<OtaPageHarness>(driver);
    }
    void TearDown() override
    {
        ui.reset();
        driver.Close();
    }

    std::size_t UpdateFrames() const
    {
        std::size_t count = 0;
        for (const drivesim::Received& r : sim.ReceivedLog())
        {
            const bool update = r.Type >= static_cast<int>(CANCOM_MODE::OTA_START) &&
                                r.Type <= static_cast<int>(CANCOM_MODE::OTA_END);
            count += r.What == drivesim::Received::Kind::Frame && update ? 1 : 0;
        }
        return count;
    }

    DriveSim sim;
    Motor_Driver driver;
    std::unique_ptr<OtaPageHarness> ui;
};

TEST_F(OtaSimTest, AFullUpdateArrivesByteIdenticalWithTheBarOverThePacketCount)
{
    const QByteArray image = OtaTestImage(1001);
    const QString path = ui->Load(image);
    EXPECT_EQ(ui->titles, std::vector<QString>{QStringLiteral("选择固件文件|BIN (*.bin)")});
    EXPECT_EQ(ui->Info(), QStringLiteral("已加载：") + path + QStringLiteral("，大小：1001 bytes"));
    EXPECT_EQ(ui->Find<QLineEdit>("txbFilePath")->text(), path);
    EXPECT_EQ(ui->Bar()->maximum(), 126);

    std::vector<int> shown;
    QObject::connect(ui->Bar(), &QProgressBar::valueChanged, ui->page,
                     [&shown](int value) { shown.push_back(value); });
    ui->Find<QPushButton>("btnStart")->click();
    QApplication::processEvents();
    EXPECT_EQ(ui->Info(), Ota::kRunningText);
    EXPECT_FALSE(ui->Find<QPushButton>("btnStart")->isEnabled());
    EXPECT_FALSE(ui->Find<QPushButton>("btnBrowse")->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !ui->page->Running(); }, kLongWaitMs));

    EXPECT_EQ(ui->Info(), Ota::kSuccessText);
    EXPECT_EQ(sim.OtaImage(kDrive), std::vector<std::uint8_t>(image.begin(), image.end()));
    // The raw 0-based packet numbers while it runs, then the whole bar once the drive
    // confirmed the end.
    EXPECT_EQ(ui->Bar()->value(), 126);
    EXPECT_EQ(ui->Bar()->maximum(), 126);
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2], 125);
    EXPECT_EQ(shown.back(), 126);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    // A success keeps the colours of the start.
    EXPECT_EQ(ui->page->BarLook().Background, OtaBarLook::kGrey);
    EXPECT_EQ(ui->page->BarLook().Foreground, OtaBarLook::kGreen);
    EXPECT_TRUE(ui->Find<QPushButton>("btnStart")->isEnabled());
    EXPECT_TRUE(ui->Find<QPushButton>("btnBrowse")->isEnabled());
}

TEST_F(OtaSimTest, AFailureAfterAnEarlierSuccessShowsFailureInRed)
{
    ui->Load(OtaTestImage(40));
    ASSERT_TRUE(ui->Run());
    ASSERT_EQ(ui->Info(), Ota::kSuccessText);

    // The drive no longer answers the start frame: the next run fails at its first stage.
    ASSERT_TRUE(sim.UpdateMotor(kDrive, [](drivesim::SimMotor& motor) {
        motor.Ota.Options.Refuse = SimOtaOptions::Refusal::Start;
    }));
    ASSERT_TRUE(ui->Run());
    EXPECT_EQ(ui->Info(), Ota::kFailureText);
    EXPECT_EQ(ui->page->BarLook().Background, OtaBarLook::kRed);
    EXPECT_EQ(ui->page->BarLook().Foreground, OtaBarLook::kRed);
    EXPECT_TRUE(ui->Bar()->styleSheet().contains(QStringLiteral("rgba(255, 0, 0, 255)")));
    EXPECT_TRUE(ui->Find<QPushButton>("btnStart")->isEnabled());
}

TEST_F(OtaSimTest, ImagesThatCannotBeSentAreRefusedWithAMessageAndNothingIsSent)
{
    struct Case
    {
        const char* name;
        qsizetype bytes;
        const char* loadText; // after the path; empty: a failure text
        int maximum;
    };
    const Case cases[] = {
        // A bar of range 0..0 would animate as busy: the shown maximum stays 1.
        {"0 bytes", 0, "，大小：0 bytes", 1},
        {"one byte over 512 KiB", OtaImageFile::kMaxImageBytes + 1, "", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QString path = ui->Load(OtaTestImage(c.bytes), QStringLiteral("%1.bin").arg(c.bytes));
        if (*c.loadText != '\0')
        {
            EXPECT_EQ(ui->Info(),
                      QStringLiteral("已加载：") + path + QString::fromUtf8(c.loadText));
        }
        else
        {
            EXPECT_EQ(ui->Info(), QStringLiteral("加载文件失败: 固件过大 (524289 字节), 最多 "
                                                 "524288 字节"));
        }
        EXPECT_EQ(ui->Bar()->maximum(), c.maximum);
        EXPECT_EQ(ui->Bar()->minimum(), 0);

        ui->Find<QPushButton>("btnStart")->click();
        QApplication::processEvents();
        EXPECT_EQ(ui->Info(), Ota::kNoImageText);
        EXPECT_FALSE(ui->page->Running());
    }
    // The largest image the packet number reaches loads.
    ui->Load(OtaTestImage(OtaImageFile::kMaxImageBytes), QStringLiteral("largest.bin"));
    EXPECT_EQ(ui->Bar()->maximum(), Motor_Driver::kOtaMaxPackets);
    EXPECT_EQ(UpdateFrames(), 0u);
}

TEST_F(OtaSimTest, AFileThatDoesNotReadOrACancelledDialogKeepsNoNewImage)
{
    ui->Load(OtaTestImage(16));
    ASSERT_TRUE(ui->page->Image().HasImage());
    const QString loaded = ui->Info();

    // Cancelled: nothing changes.
    ui->Choose(QString());
    EXPECT_EQ(ui->Info(), loaded);
    EXPECT_TRUE(ui->page->Image().HasImage());

    ui->Choose(ui->dir.filePath(QStringLiteral("missing.bin")));
    EXPECT_TRUE(ui->Info().startsWith(QStringLiteral("加载文件失败: ")));
    EXPECT_GT(ui->Info().size(), QStringLiteral("加载文件失败: ").size());
    EXPECT_FALSE(ui->page->Image().HasImage());
    ui->Find<QPushButton>("btnStart")->click();
    QApplication::processEvents();
    EXPECT_EQ(ui->Info(), Ota::kNoImageText);
}

TEST_F(OtaSimTest, AHiddenPageTouchesNoWidgetAndShowsTheOutcomeWhenShownAgain)
{
    ui->Load(OtaTestImage(200));
    const QString loaded = ui->Info();
    ui->window->close();
    QApplication::processEvents();

    int widgetChanges = 0;
    QObject::connect(ui->Bar(), &QProgressBar::valueChanged, ui->page,
                     [&widgetChanges] { ++widgetChanges; });
    ui->page->ButtonStart_Click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !ui->page->Running(); }, kLongWaitMs));
    EXPECT_EQ(ui->page->InfoText(), Ota::kSuccessText);
    EXPECT_EQ(ui->page->BarLook().Value, 25);
    EXPECT_EQ(widgetChanges, 0);
    EXPECT_EQ(ui->Info(), loaded);

    ui->window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui->window.get()));
    EXPECT_EQ(ui->Info(), Ota::kSuccessText);
    EXPECT_EQ(ui->Bar()->value(), 25);
}

// The main window gives a reopened window a new page: while the first window's update runs on,
// unseen, the new page shows it (its image, where it stands, Start and Browse disabled) and
// then its verdict; a click on its Start starts nothing.
class OtaReopenTest : public OtaSimTest
{
protected:
    // Each reply a little late, so the update lasts seconds and the window can be reopened
    // while it runs.
    OtaReopenTest() : OtaSimTest(std::chrono::milliseconds(10)) {}
};

TEST_F(OtaReopenTest, AWindowReopenedDuringAnUpdateShowsItsProgressAndItsVerdict)
{
    const QByteArray image = OtaTestImage(4001);
    const QString path = ui->Load(image);
    QTest::mouseClick(ui->Find<QPushButton>("btnStart"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] { return ui->Bar()->value() >= 10; }, kLongWaitMs));
    ui->window->close();
    QApplication::processEvents();

    OtaPageHarness reopened(driver);
    QApplication::processEvents();
    ASSERT_TRUE(reopened.page->Running()) << "the update ended before the window was reopened";
    auto* start = reopened.Find<QPushButton>("btnStart");
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(reopened.Find<QPushButton>("btnBrowse")->isEnabled());
    EXPECT_EQ(reopened.Info(), Ota::kRunningText);
    EXPECT_EQ(reopened.Find<QLineEdit>("txbFilePath")->text(), path);
    EXPECT_EQ(reopened.Bar()->maximum(), 501);
    EXPECT_GE(reopened.Bar()->value(), 10);
    EXPECT_LT(reopened.Bar()->value(), 501);
    // Pressing the disabled Start neither starts a second update nor shows a verdict.
    QTest::mouseClick(start, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(reopened.Info(), Ota::kRunningText);

    const int shownWhenBuilt = reopened.Bar()->value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reopened.page->Running(); }, kLongWaitMs));
    EXPECT_GT(reopened.Bar()->value(), shownWhenBuilt);
    EXPECT_EQ(reopened.Info(), Ota::kSuccessText);
    EXPECT_EQ(reopened.Bar()->value(), 501);
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(sim.OtaImage(kDrive), std::vector<std::uint8_t>(image.begin(), image.end()));
    ASSERT_TRUE(sim.Motor(kDrive).has_value());
    EXPECT_EQ(sim.Motor(kDrive)->Ota.Counters().Completed, 1u);
    // The first window's page heard the same verdict, unseen.
    EXPECT_EQ(ui->page->InfoText(), Ota::kSuccessText);
    EXPECT_FALSE(ui->page->Running());
}

TEST(OtaNoLinkTest, StartWithoutALinkShowsFailureInRed)
{
    Motor_Driver driver;
    OtaPageHarness ui(driver);
    ui.Load(OtaTestImage(8));
    ASSERT_TRUE(ui.Run());
    EXPECT_EQ(ui.Info(), Ota::kFailureText);
    EXPECT_EQ(ui.page->BarLook().Foreground, OtaBarLook::kRed);
}

} // namespace
