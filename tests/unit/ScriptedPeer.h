#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// A tiny drive on the master side of a pseudo-terminal, for the engine's unit tests. The engine
// opens the slave by name. The peer reads what the engine writes, records the adapter command and
// every serial frame with its arrival time, answers identification requests addressed to its id
// (from the hosts the test allows), can stream frames of its own, and can "unplug" by closing the
// master.
class ScriptedPeer
{
public:
    using Clock = std::chrono::steady_clock;

    struct Frame
    {
        std::vector<std::uint8_t> raw;
        int dev = 0;  // bits 0-7 of the identifier
        int host = 0; // bits 8-15
        int aux = 0;
        int type = 0;
        std::vector<std::uint8_t> data;
        Clock::time_point at;
    };

    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    bool Valid() const { return m_master >= 0; }
    const QString& PortName() const { return m_portName; }

    // Writes bytes to the engine at once.
    bool Send(const QByteArray& bytes);
    // Closes the master: the engine's side hangs up.
    void Unplug();
    // Sends a feedback frame every [in] periodMs from a thread of its own until StopStream.
    void StartStream(int periodMs);
    void StopStream();

    std::vector<Frame> Frames() const;
    int ATCommands() const { return m_atCommands.load(); }
    void ClearFrames();

    // Identification replies: to requests for DeviceId from HostIDAlt (0xFE) when AnswerAlt, from
    // HostID (0xFD) when AnswerHost.
    std::atomic<bool> AnswerAlt{true};
    std::atomic<bool> AnswerHost{true};
    std::atomic<int> DeviceId{127};
    // Parameter information requests of DeviceId get the summary of a drive without parameters,
    // so the link initialisation does not wait out three uploads.
    std::atomic<bool> AnswerParamInfo{true};
    std::atomic<std::uint64_t> Uid{0x1122334455667788ULL};

    // The identification reply the drive [in] dev sends to [in] host.
    static QByteArray IdentityReply(int host, int dev, std::uint64_t uid);
    // The parameter information summary (type 19, kind 9) of a drive without parameters.
    static QByteArray EmptyParamInfoSummary(int host, int dev);
    // A feedback frame (type 2) from [in] dev carrying [in] tag in its first byte.
    static QByteArray FeedbackFrame(int dev, std::uint8_t tag);

private:
    void ReadLoop();
    void Consume();
    void Answer(const Frame& frame);

    // Closed by the reader thread only (on Unplug), under m_writeMutex, so no read or write ever
    // uses a released descriptor.
    std::atomic<int> m_master{-1};
    std::atomic<bool> m_unplugRequested{false};
    int m_slave = -1; // kept open so that the master never sees the line hang up between openings
    QString m_portName;
    std::mutex m_writeMutex; // serialises writes to m_master and its closing

    std::atomic<bool> m_stop{false};
    std::thread m_reader;
    std::atomic<bool> m_streamStop{false};
    std::thread m_streamer;

    std::vector<std::uint8_t> m_buffer; // reader thread only
    mutable std::mutex m_framesMutex;
    std::vector<Frame> m_frames; // guarded by m_framesMutex
    std::atomic<int> m_atCommands{0};
};
