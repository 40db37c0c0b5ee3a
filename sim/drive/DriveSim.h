#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "drive/SimMotor.h"
#include "drive/SimTrace.h"

namespace drivesim {

using Clock = std::chrono::steady_clock;

// The CAN adapter's line rate, which a paced simulator keeps to (10 bits a byte on the line).
constexpr int kLineBaud = 921600;
// The host id the engine sends from.
constexpr int kEngineHostId = 0xFD;

// What the simulator streams on its own once the adapter is switched into its framing.
enum class StreamKind
{
    None,
    Feedback, // feedback frames (type 2) of one drive
    Numbered, // frames of MakeNumberedFrame, numbered from 0
};

struct StreamOptions
{
    StreamKind Kind = StreamKind::None;
    // The sending drive; 0 means the first drive of Options::Drives.
    int DeviceId = 0;
    int HostId = kEngineHostId;
    // Least time from one streamed frame to the next; 0 streams as fast as the output goes
    // (the line rate when paced).
    std::chrono::microseconds Interval{0};
};

struct DriveSpec
{
    int DeviceId = kDefaultDeviceId;
    // 0 gives DefaultUid(DeviceId).
    std::uint64_t Uid = 0;
    // This drive hears (and logs) requests but never answers; the others answer as usual.
    bool Silent = false;
    // This drive refuses every parameter and SDO write (see SimMotor).
    bool RefuseWrites = false;
};

// The parameter definitions the simulated drives take their tables from unless
// Options::ParamSource names others: the SQL text of the tool's database in the source tree.
std::string DefaultParamSource();

struct Options
{
    // The drives on the bus. Each answers only the requests addressed to its own id (1 to 127).
    std::vector<DriveSpec> Drives{DriveSpec{}};
    // Drives that receive (and log) requests but never answer. The adapter still answers its
    // switch command. SetSilent changes it while running.
    bool Silent = false;
    // Time from a request's arrival to its replies being ready to send.
    std::chrono::milliseconds ReplyDelay{0};
    // Time between the frames a drive sends during an encoder calibration (progress, Hall
    // reading, offset, result), as a real drive turns its motor; 0 sends them back to back.
    std::chrono::milliseconds CalStepTime{0};
    // Chance (0 to 1) that a frame sent gets one byte altered.
    double GarbleRate = 0.0;
    // Share (0 to 1) of the bytes sent that are garbage, put between frames in bursts of 1 to
    // kMaxGarbageBurstBytes random bytes.
    double GarbageRate = 0.0;
    // Pace the output at LineBaud with 10 bits a byte, as a real adapter delivers it; a
    // pseudo-terminal is otherwise far faster.
    bool PaceLineRate = false;
    int LineBaud = kLineBaud;
    // Cut the output into writes of 1 to kMaxSplitWriteBytes bytes at random points, frame
    // boundaries ignored, as a real adapter's reads cut frames anywhere.
    bool SplitWrites = false;
    // Frames ignored until "AT+AT\r\n" switched the adapter into its framing (as a real one).
    bool RequireAtSwitch = true;
    // Seed of the garble, garbage and split choices, so runs repeat.
    std::uint32_t Seed = 1;
    // Started once the adapter is switched; StartStream starts or replaces it later.
    StreamOptions Stream;
    // The parameter table of every drive: a ".sql" text or a database file; empty for
    // DefaultParamSource(). A table that does not load makes Start fail.
    std::string ParamSource;
    // The drives answer the parameter-information upload (request type 19), describing every
    // servo parameter under its code; false leaves the upload unanswered, as a drive without it.
    bool ParamInfoUpload = true;
    // The number of a frame every upload loses (see AnswerParamInfo), or -1 for none.
    int ParamInfoDropFrame = -1;
    // The warning and fault status words every drive reports (its WarnSta and FaultSta
    // parameters); a fault-clearing reset leaves them set. UpdateMotor changes them later.
    std::uint32_t WarnWord = 0;
    std::uint32_t FaultWord = 0;
};

// What the simulator received, time-stamped when it was taken from the pseudo-terminal.
struct Received
{
    enum class Kind
    {
        AtSwitch, // "AT+AT\r\n"
        Frame,    // a whole serial frame, decoded as a request (bits 0-7 the device)
    };
    Kind What = Kind::Frame;
    Clock::time_point Time;
    std::vector<std::uint8_t> Raw;
    int DeviceId = 0;
    int HostId = 0;
    int Aux = 0;
    int Type = 0;
    std::vector<std::uint8_t> Data;
};

struct Counters
{
    std::uint64_t AtSwitches = 0;        // switch commands received
    std::uint64_t FramesReceived = 0;    // whole serial frames received in the framing
    std::uint64_t FramesUnaddressed = 0; // addressed to no simulated drive
    std::uint64_t FramesUnanswered = 0;  // a type the simulated drive does not answer
    std::uint64_t BytesSkipped = 0;      // received bytes that were neither frame nor switch
    std::uint64_t RepliesQueued = 0;     // reply frames made for requests
    std::uint64_t StreamFramesQueued = 0;
    std::uint64_t FramesWritten = 0; // frames (replies, stream) fully written
    std::uint64_t BytesWritten = 0;
    std::uint64_t Writes = 0;    // write calls that wrote something
    std::uint64_t CutWrites = 0; // writes that ended inside a frame
    std::uint64_t FramesGarbled = 0;
    std::uint64_t GarbageBursts = 0;
    std::uint64_t GarbageBytes = 0;
    std::uint64_t ReceivedDropped = 0; // log entries dropped beyond kMaxReceivedLog
    // Trace: samples streamed (all drives).
    std::uint64_t TraceSamples = 0;
};

// A simulated drive (or several on one bus) behind a simulated CAN adapter, on a
// pseudo-terminal. Start opens the pseudo-terminal and returns the path of its slave side, which
// the client opens as its serial port. One I/O thread reads the requests, answers them through
// the reply table (DriveReplies.h) and writes replies and streamed frames, paced and split as
// the options say.
//
// Thread rule: Start, Stop and the destructor belong to the owner's thread; every other member
// may be called from any thread while the simulator runs. The I/O thread never waits on a
// caller: it takes m_mutex only for short updates of the state it shares.
class DriveSim
{
public:
    explicit DriveSim(Options options = {});
    ~DriveSim();

    DriveSim(const DriveSim&) = delete;
    DriveSim& operator=(const DriveSim&) = delete;

    // Opens the pseudo-terminal (raw, no echo) and starts the I/O thread. Returns the slave's
    // path, or an empty text with LastError set. A running simulator is stopped first; the new
    // path may differ from the old one.
    std::string Start();

    // Ends the I/O thread and closes the pseudo-terminal (the client sees a hang-up). Harmless
    // when not running.
    void Stop();

    // Closes the master side at once, as an unplugged adapter: the client's port reports the
    // device lost. The simulator stays stopped until the next Start.
    void Unplug();

    // Whether the pseudo-terminal is open (Start succeeded and neither Stop nor Unplug came).
    bool IsRunning() const;
    // The slave path of the running simulator.
    std::string SlavePath() const;
    std::string LastError() const;

    void SetSilent(bool silent);
    // Sets the fault bits of drive [in] deviceId (see SimMotor); false when there is no such
    // drive.
    bool SetFaults(int deviceId, std::uint8_t faultFlags);
    // A copy of drive [in] deviceId's state, nullopt when there is no such drive.
    std::optional<SimMotor> Motor(int deviceId) const;
    // Runs [in] change on drive [in] deviceId's state under the simulator's lock (a test puts a
    // value into its parameter table, makes it silent); false when there is no such drive.
    // change must not call back into the simulator.
    bool UpdateMotor(int deviceId, const std::function<void(SimMotor&)>& change);

    // ---- Firmware-update receiver (SimOta.h; UpdateMotor sets its options) ----
    // The image drive [in] deviceId took at the end of its last accepted update (empty before
    // one), nullopt when there is no such drive.
    std::optional<std::vector<std::uint8_t>> OtaImage(int deviceId) const;

    // Starts (or replaces) the stream; its frames flow once the adapter is switched.
    void StartStream(const StreamOptions& stream);
    // Stops making stream frames and returns how many were made since StartStream (or since
    // the start for Options::Stream). Frames already made are still written.
    std::uint64_t StopStream();

    // Sends [in] bytes to the client as they are, after whatever is queued: no garbage or garble
    // is added, but pacing and split writes apply. For tests that need a given byte pattern on
    // the line (a frame and a half, two bursts with a gap between them).
    void SendRaw(std::vector<std::uint8_t> bytes);

    // Waits up to [in] timeout until every frame made so far is written. Returns whether it
    // was.
    bool WaitOutputDrained(std::chrono::milliseconds timeout) const;
    // Waits up to [in] timeout until the log holds at least [in] count entries.
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;

    // The log of what was received, oldest first (at most kMaxReceivedLog entries).
    std::vector<Received> ReceivedLog() const;
    void ClearReceived();
    Counters GetCounters() const;

    static constexpr std::size_t kMaxReceivedLog = 100000;
    static constexpr std::size_t kMaxGarbageBurstBytes = 8;
    static constexpr std::size_t kMaxSplitWriteBytes = 24;
    // The adapter's answer to its switch command, read by the client up to the LF.
    static constexpr std::string_view kAtSwitch = "AT+AT\r\n";
    static constexpr std::string_view kAtAnswer = "OK\r\n";

private:
    struct Outgoing
    {
        std::vector<std::uint8_t> Bytes;
        Clock::time_point ReadyAt;
        bool IsFrame = true; // false for the adapter's answer, garbage and SendRaw bytes
    };

    // Bytes read from the client that the paced line has not delivered yet.
    struct Incoming
    {
        std::vector<std::uint8_t> Bytes;
        Clock::time_point DueAt;
    };

    void Run(); // the I/O thread
    // Takes what the line holds, each read stamped with the moment it returned.
    void ReadInput();
    // Paced: hands the incoming bytes whose line time has passed to ProcessInput; returns when
    // the next are due (or max()).
    Clock::time_point TakeDueInput(Clock::time_point now);
    // How long the line takes to carry [in] bytes at the options' baud rate, 10 bits a byte.
    Clock::duration LineTime(std::size_t bytes) const;
    void ProcessInput(Clock::time_point now);
    void HandleFrame(std::span<const std::uint8_t> raw, Clock::time_point now);
    void TakeRawInbox(Clock::time_point now);
    void MakeStreamFrame(Clock::time_point now);
    // Trace: the frames of every drive's due trace samples; when the next one is due.
    void MakeTraceFrames(Clock::time_point now);
    std::optional<Clock::time_point> NextTraceDue() const;
    // Writes what is due; returns the time at which the next write is due (or max()) and sets
    // [out] blocked when the pseudo-terminal is full.
    Clock::time_point WriteDue(Clock::time_point now, bool& blocked);
    std::size_t NextChunkBytes();
    void Enqueue(std::vector<std::uint8_t> bytes, Clock::time_point readyAt, bool isFrame);
    void Log(Received entry);
    void Wake(); // makes the I/O thread look at its flags now
    void CloseDevice();
    void SetError(const std::string& text);

    const Options m_options;
    // Loaded once by the constructor (the error first: the load writes it); every drive starts
    // with a copy of the table.
    std::string m_tableError;
    std::optional<SimParamTable> m_table;

    // Owned by the I/O thread while it runs (Start and Stop touch them only around it).
    int m_master = -1;
    int m_slave = -1;     // held open so the master never sees a hang-up while no client is open
    int m_wakeRead = -1;  // set under m_mutex; fixed while the I/O thread runs
    int m_wakeWrite = -1; // guarded by m_mutex
    std::thread m_thread;
    std::vector<std::uint8_t> m_input;
    std::deque<Incoming> m_incoming;  // paced: read, still on the line
    Clock::time_point m_inLineFreeAt; // paced: when the line has carried everything read so far
    std::deque<Outgoing> m_out;
    std::size_t m_headOffset = 0;   // bytes of m_out.front() already written
    std::size_t m_chunkBytes = 0;   // size of the next split write, 0 when not drawn yet
    Clock::time_point m_lineFreeAt; // paced: when the line has sent everything written so far
    std::mt19937 m_random;
    bool m_atMode = false;
    Clock::time_point m_nextStreamAt;
    std::uint64_t m_streamSeen = 0; // the m_streamGeneration m_nextStreamAt belongs to

    std::atomic_bool m_stop{false};
    std::atomic_bool m_unplug{false};
    std::atomic_bool m_running{false};
    std::atomic_bool m_silent{false};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed; // notified on log growth and drained output
    std::vector<SimMotor> m_motors;            // guarded by m_mutex
    std::map<int, SimTrace> m_traces;          // guarded by m_mutex; by device id
    std::deque<Received> m_received;           // guarded by m_mutex
    Counters m_counters;                       // guarded by m_mutex
    StreamOptions m_stream;                    // guarded by m_mutex
    std::uint32_t m_streamNumber = 0;          // guarded by m_mutex
    std::uint64_t m_streamMade = 0;            // guarded by m_mutex
    std::uint64_t m_streamGeneration = 1;      // guarded by m_mutex; counts StartStream calls
    std::vector<std::vector<std::uint8_t>> m_rawInbox; // guarded by m_mutex; for m_out
    bool m_outputEmpty = true;                         // guarded by m_mutex
    std::string m_slavePath;                           // guarded by m_mutex
    std::string m_lastError;                           // guarded by m_mutex
};

} // namespace drivesim
