/*
 * Exercises the static Ethercat wrapper against a simulated master library: scanning, SDO
 * transfers, the CiA 402 drive states, firmware download, capture replay and library loading. The
 * fixture tests reach the bus through an EthLockGuard on the fixture's one-permit semaphore, while
 * m_sim sets up and inspects the simulator directly, past the wrapper. An SDO call returns 1 on
 * success and 0 or less on failure, and a read hands its value back through a reference. Tests
 * that call Scan do so before taking a guard of their own, because Scan needs the same permit.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "EthercatTestSupport.h"
#include "StoreTestSupport.h"
#include "bus/EthLockGuard.h"
#include "bus/Ethercat.h"

namespace {

using EthercatTest = SimBusTest;

// Keeps statusword bits 0 to 3, 5 and 6, which identify the CiA 402 state. Bit 4 (voltage enabled)
// and bit 7 (warning) are dropped because they can change without a change of state: 0x31 & 0x6F
// gives 0x21, ready to switch on.
constexpr int kStatusMask = 0x6F;

// Takes the bus lock itself and frees it on return, so the caller must not hold a guard on the
// same semaphore; its single permit would not be available here.
int Statusword(QSemaphore& lock)
{
    EthLockGuard guard(lock);
    // The zero matters: a 16-bit object fills just the low two bytes of the 32-bit variable, so
    // anything preset in the upper half would stay there.
    std::int32_t sw = 0;
    EXPECT_GT(Ethercat::sdo_iRead(guard, 1, 0x6041, 0, sw), 0);
    return sw & kStatusMask;
}

} // namespace

// A plain TEST under its own suite name, since googletest does not let TEST and TEST_F share one.
// It needs no simulator, but applicationDirPath() does need a QCoreApplication to exist already.
TEST(EthercatPath, DefaultIsAbsoluteBesideTheExecutable)
{
    const QString path = Ethercat::DefaultLibraryPath();
    EXPECT_TRUE(QDir::isAbsolutePath(path));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QCoreApplication::applicationDirPath());
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("libSoemDll.so"));
}

TEST_F(EthercatTest, ListsAdaptersAndTheScannedSlaves)
{
    EthLockGuard guard(m_lock);
    QStringList adapters;
    Ethercat::connectEthercat(guard, adapters);
    // Adapter names only: each one is something a scan can be started on.
    ASSERT_EQ(adapters, QStringList{QString::fromLatin1(kAdapter)});

    // Changes the simulated bus after the adapters were listed; the scan below is what picks the
    // new count up.
    m_sim.set_slave_count(3);
    int count = 0;
    QStringList names;
    EXPECT_EQ(Ethercat::inits(guard, adapters[0], count, names), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(names, (QStringList{QStringLiteral("Vantriq Sim Drive 1"),
                                  QStringLiteral("Vantriq Sim Drive 2"),
                                  QStringLiteral("Vantriq Sim Drive 3")}));
    EXPECT_TRUE(Ethercat::IsLoaded());

    // An unknown adapter finds nothing.
    EXPECT_LE(Ethercat::inits(guard, QStringLiteral("eth9"), count, names), 0);
    // A failed scan overwrites its outputs: the 3 and the three names from the scan above are
    // gone. This differs from a failed SDO read, which leaves the caller's value alone.
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(names.isEmpty());
}

TEST_F(EthercatTest, SlaveCountComesFromTheEnvironment)
{
    // Set after SetUp has opened and reset the simulator, so the variable has to take effect at
    // scan time. This test never calls set_slave_count.
    qputenv("VANTRIQ_SIM_SLAVES", "2");
    EthLockGuard guard(m_lock);
    int count = 0;
    QStringList names;
    Ethercat::inits(guard, QString::fromLatin1(kAdapter), count, names);
    // The environment belongs to the whole process, so it is removed right after the scan, before
    // later tests can see it.
    qunsetenv("VANTRIQ_SIM_SLAVES");
    EXPECT_EQ(count, 2);
}

// A count beyond the 100-entry name array must not read past it.
TEST_F(EthercatTest, SlaveCountAboveTheNameArrayIsClamped)
{
    m_sim.set_slave_count(150);
    EthLockGuard guard(m_lock);
    int count = 0;
    QStringList names;
    Ethercat::inits(guard, QString::fromLatin1(kAdapter), count, names);
    EXPECT_EQ(count, Ethercat::kSlaveSlots);
    // Must be an ASSERT: last() on an empty list is undefined, so the test has to stop here if the
    // size is wrong.
    ASSERT_EQ(names.size(), Ethercat::kSlaveSlots);
    // Simulated names count from 1, so the hundredth being last shows that the first 100 of the
    // 150 slaves are kept.
    EXPECT_EQ(names.last(), QStringLiteral("Vantriq Sim Drive 100"));
}

TEST_F(EthercatTest, SdoWriteThenReadReturnsTheValue)
{
    Scan(2);
    EthLockGuard guard(m_lock);
    // Signed and unsigned 32 bits, on both slaves.
    for (int slave : {1, 2})
    {
        // Multiplying by the slave number gives each slave its own value, -123456 and -246912, so
        // a transfer sent to the wrong slave cannot pass unnoticed.
        EXPECT_EQ(Ethercat::sdo_iWrite(guard, slave, 0x607A, 0, -123456 * slave), 1);
        std::int32_t i = 0;
        EXPECT_EQ(Ethercat::sdo_iRead(guard, slave, 0x607A, 0, i), 1);
        EXPECT_EQ(i, -123456 * slave);
    }
    // All 32 bits set would read as -1 through a signed path, so this checks that the unsigned
    // pair keeps the full range.
    EXPECT_EQ(Ethercat::sdo_uWrite(guard, 1, 0x2F12, 0, 0xFFFFFFFFu), 1);
    std::uint32_t u = 0;
    EXPECT_EQ(Ethercat::sdo_uRead(guard, 1, 0x2F12, 0, u), 1);
    EXPECT_EQ(u, 0xFFFFFFFFu);
    // 16-bit signed: the sign survives.
    EXPECT_EQ(Ethercat::sdo_iWrite(guard, 1, 0x6071, 0, -5), 1);
    std::int16_t torque = 0;
    EXPECT_EQ(Ethercat::sdo_iRead16(guard, 1, 0x6071, 0, torque), 1);
    EXPECT_EQ(torque, -5);
    // Not enabled: the actual torque decays toward 0 with time (on a clock set by hand here,
    // a loaded machine's delays are no time), but stays negative.
    m_sim.set_clock_ms(0);
    ASSERT_EQ(m_sim.set_object(1, 0x6077, 0, -300), 1);
    m_sim.set_clock_ms(1);
    EXPECT_EQ(Ethercat::sdo_iRead16(guard, 1, 0x6077, 0, torque), 1);
    EXPECT_LT(torque, 0);
    // The slaves are separate: slave 2 kept its own target.
    std::int32_t other = 0;
    EXPECT_EQ(Ethercat::sdo_iRead(guard, 2, 0x607A, 0, other), 1);
    EXPECT_EQ(other, -246912);
}

TEST_F(EthercatTest, FailedExchangesKeepThePresetAndChangeNothing)
{
    Scan(2);
    m_sim.set_silent(2, 1);
    // Makes writes to this object fail while its stored value can still be looked up, which the
    // check for 14 further down relies on.
    m_sim.fail_object(1, 0x2001, 0, 0, 1);
    EthLockGuard guard(m_lock);
    struct Case
    {
        const char* what;
        int slave;
        int index;
    } cases[] = {
        {"no such object", 1, 0x7000},
        {"silent slave", 2, 0x6041},
        {"no such slave", 3, 0x6041},
        {"slave 0", 0, 0x6041},
    };
    // Each case tries a read and a write. The preset 42 shows that a failed read leaves the output
    // untouched, so callers have to check the return code and not the value.
    for (const Case& c : cases)
    {
        std::int32_t value = 42;
        EXPECT_LE(Ethercat::sdo_iRead(guard, c.slave, c.index, 0, value), 0) << c.what;
        EXPECT_EQ(value, 42) << c.what;
        EXPECT_LE(Ethercat::sdo_iWrite(guard, c.slave, c.index, 0, 7), 0) << c.what;
    }
    // A read-only object and an injected write failure: not written.
    EXPECT_LE(Ethercat::sdo_iWrite(guard, 1, 0x6041, 0, 0x27), 0);
    EXPECT_LE(Ethercat::sdo_iWrite(guard, 1, 0x2001, 0, 99), 0);
    // Looks the object up through the control API rather than the wrapper, so the check does not
    // depend on the SDO path under test.
    EXPECT_EQ(m_sim.Object(1, 0x2001, 0), 14);
    // A 16-bit object read into 32 bits fills only its two bytes.
    std::int32_t wide = 0x7F000000;
    EXPECT_EQ(Ethercat::sdo_iRead(guard, 1, 0x6040, 0, wide), 1);
    EXPECT_EQ(wide, 0x7F000000);
}

TEST_F(EthercatTest, ControlwordSequenceReachesOperationEnabled)
{
    Scan(1);
    EXPECT_EQ(Statusword(m_lock), 0x40); // switch on disabled
    // The regular CiA 402 path: shutdown (0x06) leads to ready to switch on, switch on (0x07) to
    // switched on, and enable operation (0x0F) to operation enabled. The order matters, as each
    // command is accepted from the state before it.
    struct Step
    {
        int controlword;
        int status;
    } steps[] = {{0x06, 0x21}, {0x07, 0x23}, {0x0F, 0x27}};
    for (const Step& step : steps)
    {
        {
            // Scoped to this block so that the permit is back before Statusword takes it.
            EthLockGuard guard(m_lock);
            EXPECT_EQ(Ethercat::sdo_iWrite(guard, 1, 0x6040, 0, step.controlword), 1);
        }
        EXPECT_EQ(Statusword(m_lock), step.status) << "controlword " << step.controlword;
    }
    // Enabled in cyclic position mode: the actual position follows the target (with time: the
    // slaves' clock is set by hand here).
    EthLockGuard guard(m_lock);
    // Frozen before the target is written, so the move starts at a known time: at 0 ms the
    // position is still 0, at 1000 ms it has covered all 131072 units.
    m_sim.set_clock_ms(0);
    EXPECT_EQ(Ethercat::sdo_iWrite(guard, 1, 0x607A, 0, 131072), 1);
    std::int32_t position = 0;
    EXPECT_EQ(Ethercat::sdo_iRead(guard, 1, 0x6064, 0, position), 1);
    EXPECT_EQ(position, 0) << "no time has passed";
    m_sim.set_clock_ms(1000);
    EXPECT_EQ(Ethercat::sdo_iRead(guard, 1, 0x6064, 0, position), 1);
    EXPECT_EQ(position, 131072);
    // Skipping a step does not enable: from switch on disabled, enable operation is ignored.
    EXPECT_EQ(Ethercat::sdo_iWrite(guard, 1, 0x6040, 0, 0x00), 1);
    EXPECT_EQ(Ethercat::sdo_iWrite(guard, 1, 0x6040, 0, 0x0F), 1);
    // Read directly instead of through Statusword, because this test still holds the guard.
    std::int32_t sw = 0;
    EXPECT_EQ(Ethercat::sdo_iRead(guard, 1, 0x6041, 0, sw), 1);
    EXPECT_EQ(sw & kStatusMask, 0x40);
}

TEST_F(EthercatTest, FaultShowsInErrorCodeAndResetsOnTheRisingEdge)
{
    Scan(1);
    ASSERT_EQ(m_sim.inject_fault(1, 0x7500), 1);
    EthLockGuard guard(m_lock);
    std::int32_t error = 0;
    std::int32_t sw = 0;
    EXPECT_EQ(Ethercat::sdo_iRead(guard, 1, 0x603F, 0, error), 1);
    EXPECT_EQ(error, 0x7500);
    EXPECT_EQ(Ethercat::sdo_iRead(guard, 1, 0x6041, 0, sw), 1);
    // Fault is recognised by bit 3 with bits 0 to 2 and 6 clear. Bit 5 is left out of this mask
    // because CiA 402 leaves it open in the fault state.
    EXPECT_EQ(sw & 0x4F, 0x08);
    // Enable is refused in fault; the fault-reset edge clears it.
    EXPECT_EQ(Ethercat::sdo_iWrite(guard, 1, 0x6040, 0, 0x0F), 1);
    // Fault reset is bit 7 and acts on a change from 0 to 1. The 0x0F written just before has that
    // bit clear, so 0x80 makes the edge.
    EXPECT_EQ(Ethercat::sdo_iWrite(guard, 1, 0x6040, 0, 0x80), 1);
    EXPECT_EQ(Ethercat::sdo_iRead(guard, 1, 0x6041, 0, sw), 1);
    EXPECT_EQ(sw & kStatusMask, 0x40);
    EXPECT_EQ(Ethercat::sdo_iRead(guard, 1, 0x603F, 0, error), 1);
    EXPECT_EQ(error, 0);
}

TEST_F(EthercatTest, FirmwareDownloadStoresTheFileByItsBaseName)
{
    Scan(1);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("image.efw"));
    ASSERT_TRUE(WriteAll(image, QByteArray("EFW\x01\x02\x03", 6)));
    const QString target = dir.filePath(QStringLiteral("foe"));
    // The converted path is a temporary that ends with this statement, so the pointer is valid
    // during the call only.
    m_sim.set_foe_dir(target.toLocal8Bit().constData());

    EthLockGuard guard(m_lock);
    // The requested name climbs two folders up; the file must still land inside the foe folder
    // under its last component, app.efw.
    EXPECT_EQ(Ethercat::firmware_update(guard, QString::fromLatin1(kAdapter), 1, image, 0x1234,
                                        QStringLiteral("../../app.efw")),
              1);
    EXPECT_EQ(ReadAll(target + QStringLiteral("/app.efw")), QByteArray("EFW\x01\x02\x03", 6));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("app.efw"))));
    // A missing image and a silent slave fail with their own codes; the password never shows.
    EXPECT_NE(Ethercat::firmware_update(guard, QString::fromLatin1(kAdapter), 1,
                                        dir.filePath(QStringLiteral("none.efw")), 0x1234,
                                        QStringLiteral("x.efw")),
              1);
    m_sim.set_silent(1, 1);
    EXPECT_NE(Ethercat::firmware_update(guard, QString::fromLatin1(kAdapter), 1, image, 0x1234,
                                        QStringLiteral("y.efw")),
              1);
    for (const std::string& line : m_sim.Calls())
    {
        // 4660 is the password 0x1234 in decimal, the form it would take in a log line that prints
        // plain integers.
        EXPECT_EQ(line.find("4660"), std::string::npos) << line;
    }
}

TEST_F(EthercatTest, CaptureReplayAndOperationalStateAreRecorded)
{
    Scan(1);
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("zemp.pcapng"));
    ASSERT_TRUE(WriteAll(capture, "pcap"));
    // Drops whatever the scan logged, so that the log holds exactly the two calls made below.
    m_sim.clear_calls();
    EthLockGuard guard(m_lock);
    EXPECT_EQ(Ethercat::pcap_playback2(guard, QString::fromLatin1(kAdapter), capture), 1);
    EXPECT_EQ(m_sim.is_operational(), 0);
    EXPECT_TRUE(Ethercat::sm_intoOp2(guard, QString::fromLatin1(kAdapter), 1));
    EXPECT_EQ(m_sim.is_operational(), 1);
    const auto calls = m_sim.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "pcap_playback2 sim-eth0 " + capture.toStdString() + " -> 1");
    EXPECT_EQ(calls[1], "sm_intoOp2 sim-eth0 1");
}

// A missing library or entry point is a clear error, never a crash, and the caller's guard still
// frees the bus lock.
TEST_F(EthercatTest, MissingLibraryOrEntryPointIsAnErrorAndFreesTheLock)
{
    struct Case
    {
        const char* what;
        QString path;
        // Text that LastError() must contain. The Chinese fragments mean "absolute path" and
        // "cannot load", so they have to change together with the wrapper's messages.
        QString errorPart;
    } cases[] = {
        {"missing file", QStringLiteral("/nonexistent/folder/libSoemDll.so"),
         QStringLiteral("/nonexistent/folder/libSoemDll.so")},
        {"relative path", QStringLiteral("libSoemDll.so"), QStringLiteral("绝对路径")},
        {"not a library", QString::fromUtf8(VANTRIQ_SOURCE_DIR "/config/Vantriq.sql"),
         QStringLiteral("无法加载")},
        {"missing entry point", QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_MISSING_ENTRY),
         QStringLiteral("firmware_update")},
    };
    for (const Case& c : cases)
    {
        Ethercat::SetLibraryPath(c.path);
        {
            EthLockGuard guard(m_lock);
            std::int32_t value = 42;
            // The path set above is tried on this first call. In the last case the library lacks
            // firmware_update, yet a plain SDO read is refused too: one absent entry point makes
            // the whole library unavailable.
            EXPECT_EQ(Ethercat::sdo_iRead(guard, 1, 0x6041, 0, value), Ethercat::kUnavailable)
                << c.what;
            EXPECT_EQ(value, 42) << c.what;
            QStringList adapters;
            EXPECT_EQ(Ethercat::connectEthercat(guard, adapters), Ethercat::kUnavailable);
            EXPECT_FALSE(Ethercat::sm_intoOp2(guard, QString::fromLatin1(kAdapter), 1));
        }
        // Checked after the inner block, where the guard's destructor has run; a permit kept after
        // an error would leave the count at 0.
        EXPECT_TRUE(LockFree()) << c.what;
        EXPECT_FALSE(Ethercat::IsLoaded()) << c.what;
        EXPECT_TRUE(Ethercat::LastError().contains(c.errorPart))
            << c.what << ": " << Ethercat::LastError().toStdString();
    }
    // Pointed back at a good library, the next call loads it.
    Ethercat::SetLibraryPath(QString::fromUtf8(VANTRIQ_SIM_ETHERCAT_LIBRARY));
    EXPECT_TRUE(Ethercat::Load());
    EXPECT_TRUE(Ethercat::LastError().isEmpty());
}

TEST_F(EthercatTest, AGuardThatHoldsNothingIsRefused)
{
    Scan(1);
    EthLockGuard held(m_lock);
    // Another caller that gave up waiting holds nothing: its exchange is refused.
    EthLockGuard timedOut(m_lock, 0);
    ASSERT_FALSE(timedOut.Owns());
    m_sim.clear_calls();
    std::int32_t value = 42;
    EXPECT_EQ(Ethercat::sdo_iRead(timedOut, 1, 0x6041, 0, value), Ethercat::kUnavailable);
    EXPECT_EQ(value, 42);
    // No logged call means that the wrapper refused before it reached the library, not that the
    // library failed the exchange.
    EXPECT_EQ(m_sim.call_count(), 0);
    EXPECT_EQ(Ethercat::sdo_iRead(held, 1, 0x6041, 0, value), 1);
}
