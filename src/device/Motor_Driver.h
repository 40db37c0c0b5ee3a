#pragma once

#include <QByteArray>
#include <QList>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/Guarded.h"
#include "core/ViewModelBase.h"
#include "device/CommLogList.h"
#include "device/DevId_Info.h"
#include "device/EthLockGuard.h"
#include "device/Event.h"
#include "device/Motor_CanFrame.h"
#include "device/Motor_Data.h"
#include "device/Motor_Enums.h"
#include "device/Motor_ParamManager.h"
#include "device/Motor_ParamManager_eth.h"
#include "device/SerialPort.h"

// The device engine: the one object through which every view reaches the drives. On the CAN link
// it owns the adapter's serial port, switches the adapter into its framing, and runs three
// dedicated threads while the port is open:
// - Thread_Recevice reads whole serial frames once the line has gone quiet and hands them to
//   ParseFrames;
// - Thread_SendProc writes the blocks of SendQueue, and drains FastQueue at FastPeriodMs while
//   FastMode is on;
// - Thread_DataProc watches the link (loss after kLinkLossMs without a reply, identification and
//   the id search), initialises the link, polls, and ends timed runs.
//
// Threads and locking:
// - The object lives on the UI thread. Open and Close may be called from any thread except the
//   engine's own (they are serialised by m_lifeMutex); Close sets the stop flag, wakes the
//   threads' sleeps, joins them and only then closes the port.
// - The engine threads never wait for the UI thread: property changes are signalled on the
//   writing thread (ViewModelBase), events run their handlers on the raising thread or queue them
//   to a context object (Event), and log lines are posted to LogList.
// - Observable properties are guarded by ViewModelBase's lock; the plain fields below are atomics
//   or Guarded values; the queues have a lock each (m_sendMutex, m_fastMutex).
class Motor_Driver : public ViewModelBase
{
    Q_OBJECT

public:
    // The link counts as lost after this long without a decoded reply.
    static constexpr std::int64_t kLinkLossMs = 3000;
    // Interval of the run-data poll while linked.
    static constexpr std::int64_t kRunDataPollMs = 600;
    // Gap between the frames of the id search, and the ids it asks.
    static constexpr int kSweepGapMs = 5;
    static constexpr int kSweepFirstId = 1;
    static constexpr int kSweepLastId = 127;
    // Size of a full serial frame: reads take multiples of it.
    static constexpr int kSerialFrameBytes = 17;
    // The line counts as quiet once no byte has arrived for this long (plus QuietExtraMs).
    static constexpr int kQuietUs = 150;
    // A line that never goes quiet is read anyway once this much is waiting (60 whole frames),
    // so a continuous stream cannot fill the driver's buffer.
    static constexpr int kForceReadBytes = 60 * kSerialFrameBytes;
    // The adapter's command that switches it into the framing.
    static constexpr const char* kATModeCommand = "AT+AT\r\n";

    // The engine's clock: 64-bit milliseconds, TickMs() unless a test injects another.
    using Clock = std::function<std::uint64_t()>;

    // [in] port: the serial port to use (a test may wrap one); the platform's port when null.
    explicit Motor_Driver(std::unique_ptr<SerialPort> port = nullptr, QObject* parent = nullptr);
    // Closes the port and joins the threads.
    ~Motor_Driver() override;

    Motor_Driver(const Motor_Driver&) = delete;
    Motor_Driver& operator=(const Motor_Driver&) = delete;

    // ---- Observable properties (notify on the writing thread) ----
    // The serial port is open; set by Open and Close, cleared by the receive thread when it ends.
    VANTRIQ_OBSERVABLE(bool, IsOpen, false)
    // The link is alive: set by every decoded reply, cleared by Close, by the receive thread when
    // it ends and by the loss rule.
    VANTRIQ_OBSERVABLE(bool, CommOK, false)
    // 1 CAN, 2 EtherCAT.
    VANTRIQ_OBSERVABLE(int, ConnectType, 0)
    VANTRIQ_OBSERVABLE(bool, IsTrace, false)
    VANTRIQ_OBSERVABLE(bool, IsCalibration, false)
    // Remaining fraction of a timed run, 1 down to 0.
    VANTRIQ_OBSERVABLE(double, CountdownTime, 0.0)
    // Status text bound by the main window; the engine never writes it.
    VANTRIQ_OBSERVABLE(std::optional<QString>, LogInfo)
    // Write sent and received serial frames to the communication log.
    VANTRIQ_OBSERVABLE(bool, LogCmdPack, false)
    // Write detailed lines (commands, results) to the application log.
    VANTRIQ_OBSERVABLE(bool, LogDetail, false)

public:
    // The device-state records; created with the engine, never replaced.
    Motor_Data Data;

    // ---- Plain fields (no notification; any thread) ----
    std::atomic<int> HostID{0xFD};
    std::atomic<int> HostIDAlt{0xFE};
    // The current device; requests without an explicit id go to it.
    std::atomic<int> DevID{0x7F};
    // Unique id of the device found when exactly one answered identification.
    std::atomic<std::uint64_t> FoundUID{0xFF};
    std::atomic<int> RunDataCode{0x3000};
    // Engine clock when the last reply was decoded; 0 before the first.
    std::atomic<std::uint64_t> LastReplyTick{0};
    // Limit of a timed run in seconds; 0 or less is off.
    std::atomic<double> AutoStopSec{0.0};
    // Engine clock at the start of the timed run; meaningful only while RunTimerArmed is set.
    std::atomic<std::uint64_t> RunStartTick{0};
    // A timed run is being counted down (an explicit flag: no tick value means "off").
    std::atomic<bool> RunTimerArmed{false};
    // Extra quiet time in ms before the next read; used once, then reset to 0.
    std::atomic<int> QuietExtraMs{0};
    // Feedback frames arrived during a firmware update (older firmware).
    std::atomic<bool> OldFirmware{false};
    // The send thread drains FastQueue, one block every FastPeriodMs whole milliseconds.
    std::atomic<bool> FastMode{false};
    std::atomic<int> FastPeriodMs{1};
    // Set by the main window's access check on the EtherCAT link.
    std::atomic<bool> ServiceUnlocked{false};

    // State the EtherCAT pages keep between calls; the engine neither reads nor changes it.
    Guarded<QString> EthAdapterName;
    Guarded<QStringList> EthSlaveNames;
    Guarded<QList<int>> EthSlaveList1;
    Guarded<QList<int>> EthSlaveList2;
    std::atomic<int> EthSlaveCount{0};
    std::atomic<int> EthSlaveIndex{0};
    std::atomic<int> EthVelocityScale{0};
    std::atomic<int> EthModeValue{0};
    std::atomic<bool> EthFlag1{false};
    std::atomic<bool> EthFlag2{false};

    // The EtherCAT bus lock: one slot; hold it through an EthLockGuard around every exchange.
    QSemaphore EthLock{1};

    // ---- Events ----
    // (svr, sdo): after reading all parameter information or all SDO values.
    Event<bool, bool> OnParamUpdate;
    // (fast, ms, codes, values): one trace sample, receive thread.
    Event<bool, double, std::vector<int>, std::vector<double>> OnTraceUpdate;
    // (type, flags): 0 the warning word, 1 the fault word (CAN); slave and error code (EtherCAT).
    Event<int, int> OnErrFlagUpdate;
    // The firmware-update record, which lives as long as the engine.
    Event<const Motor_Ota*> OnOtaProgress;
    // (type): 1 CAN, 2 EtherCAT.
    Event<int> OnCommunicate;
    // An EtherCAT connection has been made.
    Event<> OnCommun;
    // (mode, data): COMMSTA with the new CommOK, TRACE with the new IsTrace, AUTO with false,
    // CANID with an empty text.
    Event<EVMODE, QVariant> OnStateChanged;

    // ---- Port ----
    // Opens [in] portName with the line settings, switches the adapter into its framing and starts
    // the three threads. An open port is closed first (threads joined). Returns whether the port
    // is open; a failure is logged with the source "Open" and starts no thread.
    bool Open(const QString& portName, int baud, int dataBits, SerialPort::StopBits stopBits,
              SerialPort::Parity parity);
    // Stops a running trace, lets the send thread write for 100 ms, then stops and joins the
    // threads and closes the port. Returns true when the port is closed afterwards. Refused
    // (false) on an engine thread, which cannot join itself.
    bool Close();
    // Writes "AT+AT\r\n" and discards the adapter's answer (up to its LF, within 100 ms).
    // False when the port is not open.
    bool SetATMode();
    // Number of engine threads still running (0 to 3).
    int ThreadsRunning() const { return m_threadsRunning.load(); }

    // ---- Queues ----
    // Queues the serial bytes of [in] frames, in order, as one block (one port write). With
    // LogCmdPack every frame gets a ">>" line. False (nothing queued) when the port is not open or
    // no frame has bytes.
    bool PushFrames(std::span<const Motor_CanFrame> frames);
    bool PushFrame(const Motor_CanFrame& frame);
    // Queues the frame's serial bytes on FastQueue; no port check, no log.
    void PushFrameFast(const Motor_CanFrame& frame);
    int SendQueueCount() const { return m_sendCount.load(); }
    int FastQueueCount() const;
    // Empties SendQueue (the firmware update does this before it starts).
    void ClearSendQueue();
    // Whole frames the receive thread has de-framed and decoded since the driver was made: what
    // the link delivered, whatever the parsers made of it. Any thread.
    std::uint64_t FramesReceived() const { return m_framesReceived.load(); }

    // ---- Communication log (LogList lives on the UI thread) ----
    CommLogList& LogList() { return *m_logList; }
    // Adds a line of kind [in] desc with [in] text (or [in] bytes as blank-separated hex) when
    // [in] enable is set, unless a trace runs with the debug switch off. Any thread; the line is
    // numbered here and appended on the UI thread without waiting.
    void LogHis(const QString& desc, const QString& text, bool enable);
    void LogHis(const QString& desc, const QByteArray& bytes, bool enable);
    // Empties the log and restarts the numbering at 1 (lines not yet appended are dropped).
    // UI thread.
    void LogClear();

    // ---- Devices that answered identification (copies) ----
    std::vector<DevId_Info> DevList() const { return m_devList.Get(); }

    // ---- Timed run (engine clock) ----
    // Arms the timed run at the current tick unless it is armed already (the first Run starts it).
    void StartTimedRun();
    void StopTimedRun();

    // ---- The CAN parameter store (created with the engine, UI thread) ----
    // Its servo rows (Items) and SDO rows (SDOs) are the rows the parameter replies fill.
    Motor_ParamManager& ParamManager() { return *m_paramManager; }

    // ---- Requests (Motor_Driver_Protocol.cpp) ----
    // Every request builds 8-byte frames and queues them; "queued" results are PushFrame's (false
    // while the port is not open). Requests run on the caller's thread; a request that waits
    // resets its reply event before it queues, and only the reply that answers it (type, code or
    // index and sub-index, from the addressed drive) ends the wait (kReplyTimeoutMs).
    static constexpr int kReplyTimeoutMs = 100;
    // Status text of an SDO write whose value does not fit the frame's four value bytes.
    static const QString kSdoTooLongText;

    // Identification of [in] devid, asked from HostIDAlt when [in] alt: empties DevList first and
    // raises OnStateChanged(CANID). Returns the queue result.
    bool GetDeviceInfo(bool alt, int devid);
    // The id search: one identification frame for each id 1..127 from HostID, 5 ms apart; stops
    // early when the engine stops. Returns true.
    bool GetDeviceInfo(bool alt);
    // Motion command (type 1): angle [-12.5, 12.5] rad, speed [-50, 50] rad/s, torque
    // [-200, 200] Nm (its code travels in the identifier), kp [0, 1000], kd [0, 100].
    bool Control(int devid, double angle, double speed, double torque, double kp, double kd);
    // Run (type 3); arms the timed run at the first Run.
    bool Run(int devid);
    // Reset (type 4) of [in] devid: byte 0 = [in] flag, byte 1 = low byte of [in] value. Ends a
    // timed run and zeroes CountdownTime first. Returns the queue result.
    bool Reset(int devid, bool flag, int value);
    // Encoder calibration (type 5): [in] value as float32 in bytes 4-7.
    bool EncoderCalibation(int devid, double value);
    // Mechanical zero (type 6): bytes 0, 1 = a, b; byte 2 = low byte of c.
    bool SetZero(int devid, bool a, bool b, int c);
    // New device id (type 7) for the drive with unique id [in] uid; [in] newId travels in Aux.
    bool SetDeviceID(int devid, int newId, std::uint64_t uid);
    // Parameter write (type 8) in 4-byte pieces, one queue block each. False for no value or
    // while a trace runs, else true (the queue results are not examined).
    bool WriteParameter(int devid, int code, DATA_TYPE type, std::span<const std::uint8_t> value,
                        PARAM_OPER oper);
    // The row's ValSet as its DataType to DevID, saved with SAVE_ALL when [in] save. Without
    // [in] wait: whether it was queued. With wait: the row's Status gets the drive's result text,
    // and the result is true only when the drive accepted the write within the time-out; a value
    // that does not convert (nothing sent) or a silent drive gives false.
    bool WriteParameter(const Motor_ParameterPtr& row, bool save, bool wait);
    // Parameter read (type 9) of [in] code; resets the read event. False while a trace runs.
    bool ReadParameter(int devid, int code);
    // Read of the row's Code from DevID; with [in] wait, whether its own reply came in time.
    bool ReadParameter(const Motor_ParameterPtr& row, bool wait);
    // SDO read (type 17) of [in] index and [in] subindex; resets the SDO read event.
    bool ReadSdoParameter(int devid, int index, int subindex);
    // SDO read of the row from DevID; false for a write-only row or while a trace runs. With
    // [in] wait, whether its own reply came in time.
    bool ReadSdoParameter(const Motor_ParameterPtr& row, bool wait);
    // SDO write (type 18) of [in] data (1 to 4 bytes; longer values are refused with
    // kSdoTooLongText in the SDO write record). With [in] fast the frame goes to FastQueue and the
    // result is true. Otherwise with [in] waitAck: whether the drive acknowledged the write and,
    // unless a trace runs, answered the read-back, each in time. Without waitAck: queued.
    bool WriteSdoParameter(int devid, int index, int subindex, std::span<const std::uint8_t> data,
                           bool waitAck, bool fast);
    // The row's ValSet to DevID. With [in] wait: the row's Status gets the drive's text, true only
    // when the drive accepted the write in time.
    bool WriteSdoParameter(const Motor_ParameterPtr& row, bool wait);

    // ---- Replies (Motor_Driver_Replies.cpp; receive thread) ----
    // Splits one serial read into frames and dispatches each; returns how many decoded.
    // Receive thread (or a single caller while no receive thread runs).
    int ParseFrames(std::span<const std::uint8_t> bytes);
    // Decodes one serial frame and files it by its communication type. A reply is filed only
    // when it is addressed to HostID or HostIDAlt and comes from the drive the last request of
    // its kind addressed (identification replies from any drive); every decoded frame counts as
    // link activity. False for a frame that does not decode or a reply that cannot be filed.
    bool ParseData(std::span<const std::uint8_t> frameBytes);

    // ---- Link initialisation, run data, bulk operations (Motor_Driver_Link.cpp) ----
    bool InitLink();
    bool ReadRunData(bool wait);
    bool ReadAllParamValue(bool wait, double gapMs);
    // Clears a fault of the current device.
    void ResetHandle();
    // The software emergency stop of the current device.
    void EmergencyStop();

    // ---- Trace (Motor_Driver_Trace.cpp) ----
    // Configures rate and channels on the current device; does not wait (the caller waits on the
    // trace record's event).
    void TraceConfig(int freq, std::span<const int> codes, int needBytes);
    // Whether the start request was queued.
    bool TraceStart();
    // Whether the stop request was queued; the stop reply clears IsTrace.
    bool TraceStop();

    // ---- Parameter information upload (Motor_Driver_ParamInfo.cpp) ----
    // One upload of the current device's parameter descriptions into the servo table; true only
    // when every description arrived and the summary's counts agree.
    bool ReadAllParamInfo();

    // Tests replace the engine's clock; call only while the port is closed.
    void SetClockForTest(Clock clock);

private:
    using Steady = std::chrono::steady_clock;

    void Thread_Recevice();
    void Thread_SendProc();
    void Thread_DataProc();

    // The receive thread's state between passes: the quiet watch (the waiting count last seen
    // and when it last grew) and the start of a frame that the last read cut off.
    struct QuietWatch
    {
        qsizetype lastCount = 0;
        Steady::time_point lastGrowth{};
        QByteArray carry;
    };
    void ReceivePass(QuietWatch& watch);
    // How many of [in] waiting bytes the receive pass reads now.
    qsizetype ReadSize(qsizetype waiting) const;
    void DrainFastQueue();
    void SendNextBlock();
    void DataPass(bool& lastLink, bool& lastTrace, std::uint64_t& lastRunPoll,
                  std::uint64_t& lastAutoRead);
    void OnLinkEdge(bool linked);
    void TimedRunPass();
    // The automatic read's interval, or nothing while automatic reading is off (the CAN store).
    std::optional<int> AutoReadIntervalMs() const;
    // The reply parsers: each files one reply type into its record and returns whether it
    // did. A reply too short for its parser throws (ParseData logs it, sets no event).
    bool ParseDevId(const Motor_CanFrame& frame);
    bool ParseFeedBack(const Motor_CanFrame& frame);
    bool ParseMotorCal(const Motor_CanFrame& frame);
    bool ParseMotorCalIn(const Motor_CanFrame& frame);
    bool ParseMotorCalResult(const Motor_CanFrame& frame);
    bool ParseParameterWrite(const Motor_CanFrame& frame);
    bool ParseParameterRead(const Motor_CanFrame& frame);
    bool ParseSdoParameterWrite(const Motor_CanFrame& frame);
    bool ParseSdoParameterRead(const Motor_CanFrame& frame);
    // The motor values an SDO read reply of [in] index carries (Motor_Property, RunMode).
    void FileMotorProperty(int index, const QByteArray& value, double valueF);
    // Whether [in] frame may be filed: addressed to one of our host ids and sent by [in] dev
    // (a negative dev stands for DevID).
    bool FromAddressed(const Motor_CanFrame& frame, int dev) const;
    // The wait of a request: up to kReplyTimeoutMs on [in] event.
    static bool WaitReply(AutoResetEvent& event);

    // What the pending request of each reply kind expects. Written by the requester before it
    // queues, read by the receive thread; -1 means "any" (no request armed a match).
    struct Expectation
    {
        std::atomic<int> Dev{-1};  // the addressed drive; -1: DevID
        std::atomic<int> Code{-1}; // parameter code or SDO index
        std::atomic<int> Sub{-1};  // SDO sub-index
        std::atomic<int> Left{0};  // write replies still to come (one per piece)
        void Arm(int dev, int code, int sub, int left = 0)
        {
            Dev.store(dev);
            Code.store(code);
            Sub.store(sub);
            Left.store(left);
        }
    };
    Expectation m_motionExpect;   // feedback and calibration replies (types 2, 5, 15, 16)
    Expectation m_paramSetExpect; // type 8
    Expectation m_paramGetExpect; // type 9
    Expectation m_sdoSetExpect;   // type 18
    Expectation m_sdoGetExpect;   // type 17

    void StopThreads();
    bool Running() const;
    // Sleeps [in] ms unless the engine stops meanwhile; false when it stopped.
    bool SleepUnlessStopped(int ms);
    std::uint64_t Now() const;
    // Each engine thread marks itself as it starts; OnEngineThread tells whether the caller is
    // one of this engine's threads.
    void MarkEngineThread();
    bool OnEngineThread() const;

    void AddLogLine(const QString& desc, const QString& text);
    void DrainLogLines();

Q_SIGNALS:
    // Raised by an engine thread when log lines wait for the UI thread; connected once, queued,
    // to DrainLogLines.
    void LogLinesPending();

private:
    std::unique_ptr<SerialPort> m_port;
    std::unique_ptr<Motor_ParamManager> m_paramManager; // child of this object, UI thread
    CommLogList* m_logList;                             // child of this object, UI thread
    Clock m_clock;                                      // fixed while the threads run

    std::mutex m_lifeMutex; // serialises Open and Close
    std::thread m_receiveThread;
    std::thread m_sendThread;
    std::thread m_dataThread;
    std::atomic<int> m_threadsRunning{0};

    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_framesReceived{0}; // written by the receive thread only
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv; // notified when m_stop is set

    mutable std::mutex m_sendMutex;
    std::deque<QByteArray> m_sendQueue; // guarded by m_sendMutex
    std::atomic<int> m_sendCount{0};    // size of m_sendQueue, changed under m_sendMutex

    mutable std::mutex m_fastMutex;
    std::deque<QByteArray> m_fastQueue; // guarded by m_fastMutex

    Guarded<std::vector<DevId_Info>> m_devList;

    // Receive thread only (the one frame object that decodes every reply).
    Motor_CanFrame m_rxFrame;

    // The communication log's shared state.
    std::mutex m_logMutex;
    std::uint32_t m_lineNum = 0;                    // guarded by m_logMutex
    std::optional<Steady::time_point> m_lastUpdate; // guarded by m_logMutex
    std::vector<XString> m_pendingLines;            // guarded by m_logMutex
    bool m_drainPosted = false;                     // guarded by m_logMutex

    // ---- Links that are up, emergency stop, EtherCAT store (Motor_Driver_MainWindow.cpp) ----
public:
    // An EtherCAT connection stands: set by the connection page when it has connected, cleared
    // when it disconnects or loses the bus. The emergency stop writes to the bus while it is set.
    std::atomic<bool> EthConnected{false};
    // Emergency stops waiting for EthLock. Whoever holds the lock for a long run (the bulk write,
    // loops of many exchanges) checks EthAbortRequested() between exchanges and gives the lock up.
    std::atomic<int> EthAbortRequests{0};
    bool EthAbortRequested() const { return EthAbortRequests.load() > 0; }
    // The EtherCAT parameter store, made on first use with the database of the working directory;
    // its bulk write honours EthAbortRequests. UI thread.
    Motor_ParamManager_eth& ParamManagerEth();

private:
    std::unique_ptr<Motor_ParamManager_eth> m_paramManagerEth; // child of this object, UI thread
};
