#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EthercatPageFixture.h"
#include "ShotDir.h"
#include "core/LogLineList.h"
#include "ui/main/PageFactory.h"
#include "ui/ota/OtaEth.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/SlaveTree.h"

// The EtherCAT firmware page against three simulated slaves: the order of the downloads, the
// lines and the verdict, what each slave stores, the firmware-download flag and the bus lock
// (held for the whole run, given back on every path), and ticks or clicks during a run.
namespace {

const QString kImageBytes = QStringLiteral("EFW image \x01\x02\x03 for the drive");

// One download as the page asked for it, with the flag as it was during the call.
struct SeenCall
{
    int Slave = 0;
    bool FlagSet = false;
    int Password = 0;
    QString Adapter;
    QString Path;
    QString Name;
};

// A download that throws instead of returning a code, as a broken library binding would.
enum class Throw
{
    None,
    Std,
    Other,
};

class OtaEthTest : public EthercatPageTest
{
protected:
    void SetUp() override
    {
        EthercatPageTest::SetUp();
        Global::LogLines().Clear();
        ASSERT_TRUE(m_files.isValid());
        m_image = m_files.filePath(QStringLiteral("servo_fw_v3.0.efw"));
        QFile file(m_image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kImageBytes.toUtf8());
        file.close();
        m_foe = m_files.filePath(QStringLiteral("foe"));
        m_sim.set_foe_dir(m_foe.toLocal8Bit().constData());
        m_sim.set_foe_per_slave(1);
    }

    void TearDown() override
    {
        window.reset();
        EthercatPageTest::TearDown();
    }

    // The page in its tool window, with short pauses, a file dialog that answers m_chosen, a
    // message box that records, and the simulated library behind a download that records.
    OtaEth* Open()
    {
        window.reset();
        const FilePicker picker = [this](QWidget*, const QString& title, const QString& filter) {
            pickerAsked.push_back(title + QLatin1Char('|') + filter);
            return m_chosen;
        };
        const PromptAsker prompt = [this](QWidget*, const PromptRequest& request,
                                          std::function<void(WinPrompt::Result)> done) {
            prompts.push_back(request);
            done(WinPrompt::Result::OK);
        };
        const OtaEth::Download download = [this](const EthLockGuard& lock, const QString& adapter,
                                                 int slave, const QString& path, int password,
                                                 const QString& name) {
            {
                std::lock_guard hold(m_callsMutex);
                m_calls.push_back(
                    {slave, driver.EthFirmwareDownload.load(), password, adapter, path, name});
            }
            if (m_throw == Throw::Std)
            {
                throw std::runtime_error("entry point gone");
            }
            if (m_throw == Throw::Other)
            {
                throw 42;
            }
            return Ethercat::firmware_update(lock, adapter, slave, path, password, name);
        };
        page = new OtaEth(driver, picker, prompt, {kStartPauseMs, kSlavePauseMs}, download);
        window = std::make_unique<WinTemplate>(page, QStringLiteral("固件升级"), 500, 600);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return page;
    }

    template <class T>
    T* Find(const char* name) const
    {
        return page->findChild<T*>(QString::fromLatin1(name));
    }

    void Tick(int slave, bool ticked) { TickSlave(page, slave, ticked); }

    void Browse()
    {
        Find<QPushButton>("btnBrowse")->click();
        QTest::qWait(1);
        QCoreApplication::processEvents();
    }

    void Start() { Find<QPushButton>("btnStart")->click(); }

    // Waits for the end of the run: the buttons enabled again once the verdict is in.
    ::testing::AssertionResult RunEnds()
    {
        if (!WaitUntil([this] { return !page->Running(); }))
        {
            return ::testing::AssertionFailure() << "the run did not end";
        }
        QCoreApplication::processEvents();
        return ::testing::AssertionSuccess();
    }

    std::vector<SeenCall> Calls()
    {
        std::lock_guard hold(m_callsMutex);
        return m_calls;
    }

    std::vector<int> CalledSlaves()
    {
        std::vector<int> slaves;
        for (const SeenCall& call : Calls())
        {
            slaves.push_back(call.Slave);
        }
        return slaves;
    }

    QString Info() const { return Find<QLabel>("txbInfo")->text(); }

    QByteArray Stored(int slave) const
    {
        QFile file(QStringLiteral("%1/slave%2/servo_fw_v3.0.efw").arg(m_foe).arg(slave));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool ButtonsEnabled() const
    {
        return Find<QPushButton>("btnStart")->isEnabled() &&
               Find<QPushButton>("btnBrowse")->isEnabled();
    }

    static constexpr int kStartPauseMs = 20;
    static constexpr int kSlavePauseMs = 5;

    QTemporaryDir m_files;
    QString m_image;
    QString m_foe;
    QString m_chosen;
    Throw m_throw = Throw::None;
    std::mutex m_callsMutex;
    std::vector<SeenCall> m_calls; // guarded by m_callsMutex
    std::vector<QString> pickerAsked;
    std::vector<PromptRequest> prompts;
    OtaEth* page = nullptr;
    std::unique_ptr<WinTemplate> window;
};

// The slaves go in tick order; each gets its own line, and the closing line says whether every
// slave took the file (one that failed anywhere in the order fails the run); every slave that
// succeeded stores the chosen file as it is.
TEST_F(OtaEthTest, SlavesAreUpdatedInTickOrderWithALineEachAndTheRunsVerdict)
{
    Connect();
    struct Case
    {
        const char* Name;
        std::vector<int> Ticks; // 0: "全选"
        int FailingSlave;       // 0: none
        std::vector<int> Order;
        QStringList Lines;
        bool Succeeded;
    };
    const std::vector<Case> cases = {
        {"3 then 1",
         {3, 1},
         0,
         {3, 1},
         {"slave3升级中...", "slave3升级成功！code:1", "slave1升级中...", "slave1升级成功！code:1"},
         true},
        {"all, the first fails",
         {0},
         1,
         {1, 2, 3},
         {"slave1升级中...", "slave1升级失败！code:-1", "slave2升级中...", "slave2升级成功！code:1",
          "slave3升级中...", "slave3升级成功！code:1"},
         false},
        {"all, the middle fails",
         {0},
         2,
         {1, 2, 3},
         {"slave1升级中...", "slave1升级成功！code:1", "slave2升级中...", "slave2升级失败！code:-1",
          "slave3升级中...", "slave3升级成功！code:1"},
         false},
        {"all, the last fails",
         {0},
         3,
         {1, 2, 3},
         {"slave1升级中...", "slave1升级成功！code:1", "slave2升级中...", "slave2升级成功！code:1",
          "slave3升级中...", "slave3升级失败！code:-1"},
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        QDir(m_foe).removeRecursively();
        m_calls.clear();
        m_sim.fail_object(c.FailingSlave, -1, -1, 0, c.FailingSlave != 0 ? 1 : 0);
        Open();
        m_chosen = m_image;
        Browse();
        for (const int slave : c.Ticks)
        {
            if (slave == 0)
            {
                Find<QCheckBox>("checkAll")->setChecked(true);
            }
            else
            {
                Tick(slave, true);
            }
        }
        Start();
        ASSERT_TRUE(RunEnds());
        m_sim.fail_object(c.FailingSlave, -1, -1, 0, 0);

        EXPECT_EQ(CalledSlaves(), c.Order);
        const QString expected =
            OtaPage::kReadyText + QStringLiteral("\n已加载：") + m_image + QLatin1Char('\n') +
            c.Lines.join(QLatin1Char('\n')) + QLatin1Char('\n') +
            (c.Succeeded ? QStringLiteral("升级成功！") : QStringLiteral("升级失败！"));
        EXPECT_EQ(Info(), expected);
        const QRgb verdict = c.Succeeded ? OtaBarLook::kGreen : OtaBarLook::kRed;
        EXPECT_EQ(page->BarLook().Foreground, verdict);
        EXPECT_EQ(page->BarLook().Background, verdict);
        const QString css = Find<QProgressBar>("progress")->styleSheet();
        EXPECT_TRUE(css.contains(c.Succeeded ? QStringLiteral("rgba(0, 128, 0, 255)")
                                             : QStringLiteral("rgba(255, 0, 0, 255)")))
            << css.toStdString();
        EXPECT_EQ(Find<QProgressBar>("progress")->maximum(), 100);
        EXPECT_EQ(page->LastResult(), c.FailingSlave == c.Order.back() ? -1 : 1);
        for (const int slave : c.Order)
        {
            EXPECT_EQ(Stored(slave), slave == c.FailingSlave ? QByteArray() : kImageBytes.toUtf8())
                << "slave " << slave;
        }
        for (const SeenCall& call : Calls())
        {
            EXPECT_EQ(call.Adapter, QStringLiteral("sim-eth0"));
            EXPECT_EQ(call.Path, m_image);
            EXPECT_EQ(call.Name, QStringLiteral("servo_fw_v3.0.efw"));
        }
        EXPECT_TRUE(ButtonsEnabled());
        EXPECT_FALSE(driver.EthFirmwareDownload.load());
        EXPECT_EQ(driver.EthLock.available(), 1);
    }
}

// The flag is set at Start, before the pause, and cleared once the first download returned; the
// downloads carry the password setting (the built-in value by default), which is never logged
// or shown.
TEST_F(OtaEthTest, TheFlagHoldsUntilTheFirstDownloadReturnsAndThePasswordIsTheSetting)
{
    Connect();
    Open();
    m_chosen = m_image;
    Browse();
    Find<QCheckBox>("checkAll")->setChecked(true);
    Start();
    EXPECT_TRUE(driver.EthFirmwareDownload.load());
    EXPECT_FALSE(Find<QPushButton>("btnStart")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>("btnBrowse")->isEnabled());
    ASSERT_TRUE(RunEnds());
    std::vector<SeenCall> calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].FlagSet);
    EXPECT_FALSE(calls[1].FlagSet);
    EXPECT_FALSE(calls[2].FlagSet);
    EXPECT_FALSE(driver.EthFirmwareDownload.load());
    for (const SeenCall& call : calls)
    {
        EXPECT_EQ(call.Password, OtaEth::kDefaultPassword);
    }

    ASSERT_TRUE(Global::SaveAppSettings(OtaEth::kPasswordSection, OtaEth::kPasswordName, 918273));
    m_calls.clear();
    Start();
    ASSERT_TRUE(RunEnds());
    calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Password, 918273);
    EXPECT_TRUE(calls[0].FlagSet);

    QStringList seen = Global::LogLines().Lines();
    seen << Info();
    for (const std::string& line : m_sim.Calls())
    {
        seen << QString::fromStdString(line);
    }
    for (const QString& text : seen)
    {
        for (const int password : {OtaEth::kDefaultPassword, 918273})
        {
            EXPECT_FALSE(text.contains(QString::number(password))) << text.toStdString();
            EXPECT_FALSE(text.contains(QString::number(password, 16), Qt::CaseInsensitive))
                << text.toStdString();
        }
    }
}

// A password setting that does not read as a 32-bit whole number once became password 0: now it
// is an error before any download, which names the setting and not its text.
TEST_F(OtaEthTest, APasswordSettingThatDoesNotReadStartsNoDownload)
{
    Connect();
    Open();
    m_chosen = m_image;
    Browse();
    Find<QCheckBox>("checkAll")->setChecked(true);
    for (const char* text : {"12ab", "99999999999", "1.5", "0x10"})
    {
        SCOPED_TRACE(text);
        ASSERT_TRUE(Global::SaveSettingText(OtaEth::kPasswordSection, OtaEth::kPasswordName,
                                            QString::fromLatin1(text)));
        prompts.clear();
        Start();
        EXPECT_FALSE(page->Running());
        EXPECT_TRUE(Find<QPushButton>("btnStart")->isEnabled());
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].Info, OtaEth::kBadPasswordText);
        EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Error);
        EXPECT_FALSE(prompts[0].Remark.contains(QString::fromLatin1(text)));
    }
    QTest::qWait(50);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(m_sim.CountCalls("firmware_update"), 0);
}

// While the test holds the bus no download is made and the window keeps working; once the run
// has the bus, a competing acquire gets it only after the last download.
TEST_F(OtaEthTest, AHeldBusDelaysTheRunAndTheRunHoldsItUntilTheEnd)
{
    Connect();
    Open();
    m_chosen = m_image;
    Browse();
    Find<QCheckBox>("checkAll")->setChecked(true);
    {
        EthLockGuard held(driver.EthLock);
        Start();
        ASSERT_TRUE(WaitUntil([this] { return page->WaitingForBus(); }));
        bool fired = false;
        QTimer::singleShot(20, page, [&fired] { fired = true; });
        EXPECT_TRUE(WaitUntil([&fired] { return fired; }));
        QTest::qWait(100);
        EXPECT_TRUE(Calls().empty());
        EXPECT_EQ(CallsOf("firmware_update").size(), 0u);
        EXPECT_TRUE(driver.EthFirmwareDownload.load());
        EXPECT_TRUE(page->Running());
        // Each download takes a while from here on, so the competitor comes during the run.
        m_sim.set_delay_ms(30);
    }
    ASSERT_TRUE(WaitUntil([this] { return !Calls().empty(); }));
    std::atomic<size_t> downloadsBefore{0};
    std::thread competitor([this, &downloadsBefore] {
        EthLockGuard guard(driver.EthLock);
        downloadsBefore.store(CallsOf("firmware_update").size());
    });
    ASSERT_TRUE(RunEnds());
    competitor.join();
    EXPECT_EQ(downloadsBefore.load(), 3u);
    EXPECT_EQ(CallsOf("firmware_update").size(), 3u);
    EXPECT_EQ(driver.EthLock.available(), 1);
}

// A library that is missing, or a download that throws: failure lines with code -1, the closing
// "升级失败！" in red, and the flag, the bus and the buttons all given back.
TEST_F(OtaEthTest, AFailingOrThrowingLibraryLeavesTheFlagClearAndTheButtonsEnabled)
{
    Connect();
    struct Case
    {
        const char* Name;
        bool LibraryMissing;
        Throw Throws;
        const char* LogPart; // nullptr: no page log line expected
    };
    const std::vector<Case> cases = {
        {"library missing", true, Throw::None, nullptr},
        {"download throws std::exception", false, Throw::Std,
         "slave2固件下载异常: entry point gone"},
        {"download throws something else", false, Throw::Other, "slave2固件下载异常"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Global::LogLines().Clear();
        m_throw = c.Throws;
        if (c.LibraryMissing)
        {
            Ethercat::SetLibraryPath(QStringLiteral("/nonexistent/folder/libSoemDll.so"));
        }
        Open();
        m_chosen = m_image;
        Browse();
        Tick(2, true);
        Start();
        ASSERT_TRUE(RunEnds());
        Ethercat::SetLibraryPath(QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY));
        m_throw = Throw::None;

        EXPECT_TRUE(Info().endsWith(
            QStringLiteral("\nslave2升级中...\nslave2升级失败！code:-1\n升级失败！")))
            << Info().toStdString();
        EXPECT_EQ(page->BarLook().Foreground, OtaBarLook::kRed);
        EXPECT_FALSE(driver.EthFirmwareDownload.load());
        EXPECT_EQ(driver.EthLock.available(), 1);
        EXPECT_TRUE(ButtonsEnabled());
        if (c.LogPart != nullptr)
        {
            ASSERT_TRUE(WaitUntil([] { return !Global::LogLines().Lines().isEmpty(); }));
            EXPECT_TRUE(Global::LogLines()
                            .Lines()
                            .join(QLatin1Char('\n'))
                            .contains(QString::fromUtf8(c.LogPart)));
        }
    }
}

// Nothing ticked (also: no scan before the page was built, so the tree holds only "Master"):
// Start asks for a slave and does nothing else.
TEST_F(OtaEthTest, WithNoSlaveTickedStartAsksForOne)
{
    for (const bool scanned : {false, true})
    {
        SCOPED_TRACE(scanned ? "scanned" : "no scan");
        if (scanned)
        {
            Connect();
        }
        Open();
        EXPECT_EQ(page->findChild<SlaveTree*>()->NodeCount(), scanned ? 3 : 0);
        prompts.clear();
        Start();
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].Title, QStringLiteral("参数"));
        EXPECT_EQ(prompts[0].Info, QStringLiteral("没有选择从站!"));
        EXPECT_EQ(prompts[0].Remark, QStringLiteral("请至少选择一个从站进行固件升级!"));
        EXPECT_EQ(prompts[0].Buttons, WinPrompt::Buttons::OK);
        EXPECT_EQ(prompts[0].Icon, WinPrompt::ShowIcon::Warning);
        QTest::qWait(3 * kStartPauseMs);
        EXPECT_FALSE(page->Running());
        EXPECT_FALSE(driver.EthFirmwareDownload.load());
        EXPECT_TRUE(Calls().empty());
        EXPECT_TRUE(ButtonsEnabled());
        EXPECT_EQ(Info(), OtaPage::kReadyText);
    }
}

// The main window's button builds this page, which opens with every slave unticked.
TEST_F(OtaEthTest, ThePageFactoryBuildsThePage)
{
    Connect();
    PageFactory factory;
    std::unique_ptr<QWidget> built(factory.MakePage(ToolPage::OtaEth, driver));
    auto* made = qobject_cast<OtaEth*>(built.get());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->property("pageClass").toString(), QStringLiteral("OtaEth"));
    EXPECT_EQ(made->findChild<SlaveTree*>()->NodeCount(), 3);
    EXPECT_TRUE(made->Selection().isEmpty());
    EXPECT_EQ(PageFactory::InfoOf(ToolPage::OtaEth).Width, 500);
    EXPECT_EQ(PageFactory::InfoOf(ToolPage::OtaEth).Height, 600);
}

// Browse keeps the full path and the name and appends the loaded line; a cancelled dialog
// changes nothing. Start before any file goes ahead with " " and an empty name.
TEST_F(OtaEthTest, BrowseKeepsThePathAndNameAndStartWithoutAFileStillRuns)
{
    Connect();
    Open();
    EXPECT_EQ(page->FullPath(), QStringLiteral(" "));
    EXPECT_TRUE(page->FileName().isEmpty());
    EXPECT_TRUE(Find<QLineEdit>("txbFilePath")->text().isEmpty());
    EXPECT_EQ(Find<QLineEdit>("txbFilePath")->placeholderText(), QStringLiteral("未选择文件"));

    Browse(); // cancelled: m_chosen is empty
    ASSERT_EQ(pickerAsked.size(), 1u);
    EXPECT_EQ(pickerAsked[0], QStringLiteral("选择固件文件|EFW (*.efw)"));
    EXPECT_EQ(page->FullPath(), QStringLiteral(" "));
    EXPECT_EQ(Info(), OtaPage::kReadyText);

    Tick(1, true);
    Start();
    ASSERT_TRUE(RunEnds());
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].Path, QStringLiteral(" "));
    EXPECT_TRUE(Calls()[0].Name.isEmpty());
    // The simulated library cannot read " ": its own code is shown.
    EXPECT_TRUE(Info().endsWith(QStringLiteral("\nslave1升级失败！code:-2\n升级失败！")));

    // A file that is not there is taken as well: the page never reads it.
    m_chosen = m_files.filePath(QStringLiteral("later.efw"));
    Browse();
    EXPECT_EQ(page->FullPath(), m_chosen);
    EXPECT_EQ(page->FileName(), QStringLiteral("later.efw"));
    EXPECT_EQ(Find<QLineEdit>("txbFilePath")->text(), m_chosen);
    EXPECT_TRUE(Info().endsWith(QStringLiteral("升级失败！\n已加载：") + m_chosen));
    EXPECT_EQ(page->BarLook().Foreground, OtaBarLook::kGreen);
    EXPECT_EQ(page->BarLook().Background, OtaBarLook::kGrey);
}

// Ticks and clicks during a run change nothing in it: the run updates the slaves ticked at
// Start, once.
TEST_F(OtaEthTest, TicksAndClicksDuringARunChangeNothingInIt)
{
    Connect();
    Open();
    m_chosen = m_image;
    Browse();
    Tick(1, true);
    Tick(2, true);
    m_sim.set_delay_ms(20);
    Start();
    Tick(1, false);
    Find<QCheckBox>("checkAll")->setChecked(true);
    page->ButtonStart_ClickEth();
    ASSERT_TRUE(WaitUntil([this] { return !Calls().empty(); }));
    Tick(2, false);
    Find<QCheckBox>("checkAll")->setChecked(false);
    Tick(3, true);
    page->ButtonStart_ClickEth();
    Find<QPushButton>("btnBrowse")->click();
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(CalledSlaves(), (std::vector<int>{1, 2}));
    EXPECT_EQ(pickerAsked.size(), 1u);
    EXPECT_EQ(page->Selection(), (QList<int>{3}));
    EXPECT_EQ(Info().count(QStringLiteral("升级中...")), 2);
}

// A page whose window was closed keeps its run going and shows it once shown again; a page
// destroyed while its run waits for the bus gives the flag back and leaves the bus free.
TEST_F(OtaEthTest, AHiddenPageCatchesUpAndADestroyedOneGivesTheFlagAndTheBusBack)
{
    Connect();
    Open();
    m_chosen = m_image;
    Browse();
    Tick(3, true);
    const QString before = Info();
    {
        EthLockGuard held(driver.EthLock);
        Start();
        window->hide();
    }
    ASSERT_TRUE(RunEnds());
    EXPECT_EQ(Info(), before);
    window->show();
    EXPECT_TRUE(Info().endsWith(QStringLiteral("slave3升级成功！code:1\n升级成功！")));
    EXPECT_EQ(Stored(3), kImageBytes.toUtf8());

    {
        EthLockGuard held(driver.EthLock);
        Start();
        ASSERT_TRUE(WaitUntil([this] { return page->WaitingForBus(); }));
        window.reset();
        page = nullptr;
        EXPECT_FALSE(driver.EthFirmwareDownload.load());
    }
    EXPECT_EQ(driver.EthLock.available(), 1);
    EXPECT_EQ(CallsOf("firmware_update").size(), 1u);
}

// The status log follows its newest line: after every run on three slaves, one after the other
// in the same page, the run's verdict is the last line the log shows, whole, however long the
// log has grown.
TEST_F(OtaEthTest, TheLogShowsTheVerdictAfterEveryRun)
{
    Connect();
    Open();
    m_chosen = m_image;
    Browse();
    // On its box, at the left of its caption.
    auto* all = Find<QCheckBox>("checkAll");
    QTest::mouseClick(all, Qt::LeftButton, {}, QPoint(6, all->height() / 2));
    ASSERT_TRUE(all->isChecked());
    auto* area = Find<QScrollArea>("scvInfo");
    auto* log = Find<QLabel>("txbInfo");
    ASSERT_NE(area, nullptr);
    constexpr int kRuns = 4;
    for (int run = 1; run <= kRuns; ++run)
    {
        SCOPED_TRACE(run);
        QTest::mouseClick(Find<QPushButton>("btnStart"), Qt::LeftButton);
        ASSERT_TRUE(RunEnds());
        QTest::qWait(20);
        QCoreApplication::processEvents();
        ASSERT_TRUE(Info().endsWith(QStringLiteral("\n升级成功！")));
        // The log's last line ends at the bottom of its text; the view shows it whole.
        QWidget* view = area->viewport();
        const int textBottom = log->mapTo(view, QPoint(0, log->heightForWidth(log->width()))).y();
        const int lineHeight = log->fontMetrics().lineSpacing();
        EXPECT_LE(textBottom, view->height());
        EXPECT_GE(textBottom, lineHeight);
    }
    // The log has outgrown its view: otherwise the run above would show nothing.
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
}

// A review picture: three simulated slaves, all ticked, after a run in which slave 2 failed (see
// ShotDir).
TEST_F(OtaEthTest, ScreenshotAfterARunOnThreeSlaves)
{
    Theme::Apply();
    Connect();
    Open();
    m_chosen = m_image;
    Browse();
    Find<QCheckBox>("checkAll")->setChecked(true);
    m_sim.fail_object(2, -1, -1, 0, 1);
    Start();
    ASSERT_TRUE(RunEnds());
    QTest::qWait(100);
    EXPECT_TRUE(SaveShot(*window, QStringLiteral("ethercat-firmware.png")));
}

} // namespace
