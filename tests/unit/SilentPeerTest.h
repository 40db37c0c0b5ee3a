#pragma once

#include <gtest/gtest.h>

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <thread>

#include "../EngineWait.h"
#include "ScriptedPeer.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"

// The serial frame of identifier [in] idHex (most significant byte first) and 8 data bytes.
inline QByteArray SerialFrame(const char* idHex, const char* dataHex)
{
    const std::uint32_t id = QByteArray(idHex).toUInt(nullptr, 16);
    const std::uint32_t w = (id << 3) | 4;
    QByteArray out("AT");
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        out.append(static_cast<char>((w >> shift) & 0xFF));
    }
    out.append('\x08');
    out.append(QByteArray::fromHex(dataHex));
    out.append("\r\n");
    return out;
}

inline QByteArray RawOf(const ScriptedPeer::Frame& frame)
{
    return QByteArray(reinterpret_cast<const char*>(frame.raw.data()),
                      static_cast<qsizetype>(frame.raw.size()));
}

// An engine open on a pseudo-terminal peer that answers nothing, for tests of the request bytes.
// SetUp waits out the identification and id search of the opening and forgets their frames.
class SilentPeerTest : public ::testing::Test
{
protected:
    SilentPeerTest()
    {
        peer.AnswerAlt.store(false);
        peer.AnswerHost.store(false);
        peer.DeviceId.store(200); // answers nothing
        driver.SetClockForTest([] { return std::uint64_t{1000}; });
    }
    ~SilentPeerTest() override { driver.Close(); }

    void SetUp() override
    {
        using namespace std::chrono_literals;
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(driver.Open(peer.PortName(), Global::kDefaultBaudRate, 8,
                                SerialPort::StopBits::One, SerialPort::Parity::None));
        ASSERT_TRUE(WaitUntil([this] { return peer.Frames().size() >= 128; }));
        std::this_thread::sleep_for(30ms);
        peer.ClearFrames();
    }

    ScriptedPeer peer;
    Motor_Driver driver;
};
