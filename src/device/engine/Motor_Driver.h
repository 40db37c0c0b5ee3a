#pragma once

#include <QByteArray>
#include <QSemaphore>
#include <QString>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "bus/EthLockGuard.h"
#include "bus/SerialPort.h"
#include "bus/StopGeneration.h"
#include "core/Guarded.h"
#include "core/ViewModelBase.h"
#include "device/engine/CommLogList.h"
#include "device/engine/Event.h"
#include "device/engine/Motor_BulkOps.h"
#include "device/engine/Motor_CanFrame.h"
#include "device/engine/Motor_Data.h"
#include "device/engine/Motor_EngineThreads.h"
#include "device/engine/Motor_EthPageState.h"
#include "device/engine/Motor_LinkLimits.h"
#include "device/engine/Motor_OtaLimits.h"
#include "device/engine/Motor_ParamInfoLimits.h"
#include "device/engine/Motor_ReplyWait.h"
#include "device/engine/Motor_SendQueues.h"
#include "device/engine/Motor_TraceLimits.h"
#include "device/engine/OtaDevice.h"
#include "device/ethercat/EthMotion.h"
#include "device/ethercat/EthercatLink.h"
#include "records/DevId_Info.h"
#include "records/Motor_Enums.h"
#include "stores/Motor_ParamManager.h"
#include "stores/Motor_ParamManager_eth.h"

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
//
// The bases after ViewModelBase hold the constant groups of its concerns, the EtherCAT pages'
// state, the threads' control and the send queues, each in a header of its own; the records it
// works with keep their names here as aliases.
class Motor_Driver : public ViewModelBase,
                     public Motor_LinkLimits,
                     public Motor_ReplyLimits,
                     public Motor_BulkLimits,
                     public Motor_TraceLimits,
                     public Motor_ParamInfoLimits,
                     public Motor_OtaLimits,
                     public Motor_EthPageState,
                     private Motor_ThreadControl,
                     private Motor_SendPacing,
                     private Motor_SendQueues
{
    Q_OBJECT

public:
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
    // Engine clock when the last reply was decoded; 0 before the first. A page that kept the
    // link quiet on purpose (a calibration) stores ClockMs() here to restart the loss time-out.
    std::atomic<std::uint64_t> LastReplyTick{0};
    // The engine clock in ms (the one LastReplyTick counts in). Any thread.
    std::uint64_t ClockMs() const { return Now(); }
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
    // The port name and baud rate the port carries: those of the last Open, also of one that
    // failed (empty and 0 before the first). Any thread.
    QString PortName() const { return m_portName.Get(); }
    int PortBaud() const { return m_portBaud.load(); }

    // ---- Queues ----
    // Queues the serial bytes of [in] frames, in order, as one block (one port write). With
    // LogCmdPack every frame gets a ">>" line. False (nothing queued) when the port is not open or
    // no frame has bytes.
    bool PushFrames(std::span<const Motor_CanFrame> frames);
    bool PushFrame(const Motor_CanFrame& frame);
    // As PushFrame, but when nothing is queued before it (SendQueue empty, no stream, no hold)
    // the caller writes the frame itself, without waking the send thread: for a stop-and-wait
    // exchange (the firmware packets) whose every hand-off costs the link its pace.
    bool SendFrameNow(const Motor_CanFrame& frame);
    // Queues the frame's serial bytes on FastQueue; no port check, no log.
    void PushFrameFast(const Motor_CanFrame& frame);
    int SendQueueCount() const { return m_sendCount.load(); }
    int FastQueueCount() const;
    // The moment of the fast queue's next block: [in] period after the [in] previous one's, on
    // an absolute grid (a late write or wake-up shifts no later moment); [in] now when the
    // stream is already more than kFastMaxLagPeriods behind that grid.
    static std::chrono::steady_clock::time_point
    NextFastMoment(std::chrono::steady_clock::time_point previous,
                   std::chrono::steady_clock::duration period,
                   std::chrono::steady_clock::time_point now);
    static constexpr int kFastMaxLagPeriods = 10;
    // Empties FastQueue (a stream that ends or never started leaves nothing for the next one).
    void ClearFastQueue();
    // Ends a curve stream now: fast mode off, the rest of FastQueue dropped and the send
    // thread's pace woken, so what is queued next goes out at once (a stop, a reset, a jog-off).
    // Any thread.
    void CutStream();
    // How many times a stream was cut since the driver was made. Any thread.
    std::uint64_t StreamCuts() const { return m_streamCuts.load(); }
    // Switches fast mode on for the blocks on FastQueue, unless the stream was cut since
    // [in] cutsSeen (StreamCuts read before the curve was queued) or nothing is queued: a cut
    // that came while the curve was being queued is never undone. Returns whether it is on.
    bool StartFastStream(std::uint64_t cutsSeen);
    // Blocks of FastQueue the send thread has written since the driver was made. Any thread.
    std::uint64_t FastFramesWritten() const { return m_fastWritten.load(); }
    // Empties SendQueue (the firmware update does this before it starts).
    void ClearSendQueue();
    // Whole frames the receive thread has de-framed and decoded since the driver was made: what
    // the link delivered, whatever the parsers made of it. Any thread.
    std::uint64_t FramesReceived() const { return m_framesReceived.load(); }
    // Replies dropped because they were addressed to another host or came from a drive that was
    // not asked (with LogDetail each is logged with its reason). Any thread.
    std::uint64_t RepliesDropped() const { return m_repliesDropped.load(); }

    // ---- Communication log (LogList lives on the UI thread) ----
    CommLogList& LogList() { return *m_logList; }
    // Adds a line of kind [in] desc with [in] text (or [in] bytes as blank-separated hex) when
    // [in] enable is set, unless a trace runs with the debug switch off. Any thread; the line is
    // numbered here and appended on the UI thread without waiting.
    void LogHis(const QString& desc, const QString& text, bool enable);
    void LogHis(const QString& desc, const QByteArray& bytes, bool enable);
    // Empties the log, restarts the numbering at 1 (lines not yet appended are dropped) and sets
    // TxCount and RxCount of every servo row to 0. UI thread.
    void LogClear();

    // ---- Devices that answered identification (copies) ----
    std::vector<DevId_Info> DevList() const { return m_devList.Get(); }

    // ---- Timed run (engine clock) ----
    // Arms the timed run at the current tick unless it is armed already (the first Run starts it).
    void StartTimedRun();
    void StopTimedRun();
    // The panels' timed stop: sets the limit to [in] seconds, counted from now (the clock
    // first, then the limit, so the count never starts a new limit from an old start). False,
    // and nothing changed, for a limit that is not a finite number above 0.
    bool ArmTimedStop(double seconds);
    // Takes the limit off.
    void DisarmTimedStop() { AutoStopSec.store(-1.0); }

    // ---- The CAN parameter store (created with the engine, UI thread) ----
    // Its servo rows (Items) and SDO rows (SDOs) are the rows the parameter replies fill.
    Motor_ParamManager& ParamManager() { return *m_paramManager; }

    // ---- Requests (Motor_Driver_Protocol.cpp) ----
    // Every request builds 8-byte frames and queues them; "queued" results are PushFrame's (false
    // while the port is not open). Requests run on the caller's thread; a request that waits
    // resets its reply event before it queues, and only the reply that answers it (type, code or
    // index and sub-index, from the addressed drive) ends the wait (kReplyTimeoutMs). Waited
    // requests of one kind run one at a time; while any runs, the data thread's automatic read
    // pauses (see Expectation).
    // Status text of an SDO write whose value does not fit the frame's four value bytes.
    static const QString kSdoTooLongText;

    // Identification of [in] devid, asked from HostIDAlt when [in] alt: empties DevList first and
    // raises OnStateChanged(CANID). Returns the queue result.
    bool GetDeviceInfo(bool alt, int devid);
    // The id search: one identification frame for each id 1..127 from HostID, 5 ms apart; stops
    // early when the engine stops. Returns true.
    bool GetDeviceInfo(bool alt);
    // Motion command (type 1): angle [-12.5, 12.5] rad, speed [-50, 50] rad/s, torque
    // [-200, 200] Nm (its code travels in the identifier), kp [0, 1000], kd [0, 100]. A value
    // beyond its range is sent as the range's end (CommandCode); a value that is not finite
    // sends nothing and gives false.
    bool Control(int devid, double angle, double speed, double torque, double kp, double kd);
    // Run (type 3); arms the timed run at the first Run.
    bool Run(int devid);
    // Reset (type 4) of [in] devid: byte 0 = [in] flag, byte 1 = low byte of [in] value. Cuts a
    // curve stream (CutStream), ends a timed run and zeroes CountdownTime first. Returns the
    // queue result.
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
    // Read of the row's Code from DevID. Without [in] wait: whether it was queued. With wait:
    // true only when the row holds a whole value that two replies in a row agreed on
    // (ConfirmedRead); false for a silent drive, a refusal (the row's Status says why) or a
    // value whose pieces did not arrive whole and in order.
    bool ReadParameter(const Motor_ParameterPtr& row, bool wait);
    // SDO read (type 17) of [in] index and [in] subindex; resets the SDO read event.
    bool ReadSdoParameter(int devid, int index, int subindex);
    // SDO read of the row from DevID; false for a write-only row or while a trace runs. With
    // [in] wait, as the servo read: true only for a value two replies in a row agreed on.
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

    // ---- Replies (Motor_Driver_Replies.cpp, Motor_Driver_StatusReplies.cpp,
    //      Motor_Driver_ParamReplies.cpp; receive thread) ----
    // Splits one serial read into frames and dispatches each; returns how many decoded.
    // Receive thread (or a single caller while no receive thread runs).
    int ParseFrames(std::span<const std::uint8_t> bytes);
    // Decodes one serial frame and files it by its communication type. A reply is filed only
    // when it is addressed to one of our host ids (HostID, HostIDAlt, or the one the current
    // device answered identification to) and comes from the drive its request addressed
    // (identification replies from any drive); every decoded frame counts as link activity.
    // False for a frame that does not decode or a reply that cannot be filed.
    bool ParseData(std::span<const std::uint8_t> frameBytes);

    // ---- Link initialisation, run data, bulk operations (Motor_Driver_Link.cpp,
    //      Motor_Driver_Bulk.cpp) ----
    // Every operation addresses the current device DevID. Requests go through the single
    // requests above; the bulk reads pace their frames with a busy-wait (no sleep) on the
    // caller's thread and then wait once for the reply record's AllEvent.
    using WriteAllResult = Motor_WriteAllResult;

    // The link initialisation, on the data thread when CommOK turns true: reset, SDO values,
    // parameter information, servo values, product model; progress in Data.InitState, whose
    // IsInit is cleared on every way out. True when the SDO read and the upload succeeded.
    bool InitLink();
    // The run-data poll: with [in] rolling false the mechanical position, velocity and spare
    // rows (slots without a row are skipped), with rolling true the next code of a walk upward
    // from 0x3000 (nothing for an empty servo table). Does not wait; true when something was
    // queued.
    bool ReadRunData(bool rolling);
    // Reads all servo rows ([in] all) or those marked IsRead, [in] gapMs apart (2 ms more after
    // a text row). False for no rows; otherwise whether every reply was counted within
    // rows x gapMs + kBulkWaitExtraMs.
    bool ReadAllParamValue(bool all, double gapMs);
    bool ReadAllParamValue(const Motor_ParameterList& rows, double gapMs);
    // Reads the SDO rows that are not write-only (and, unless [in] all, not Invalid),
    // kSdoGapMs apart whatever [in] gapMs; then raises OnParamUpdate(false, answered): the rows
    // hold this drive's answers (a refused row is marked Invalid with the drive's text). Returns
    // true only when every row was answered with a value: a refusal fails the read.
    bool ReadAllSdoValue(bool all, double gapMs);
    bool ReadAllSdoValue(const Motor_ParameterList& rows, double gapMs);
    using SdoReadOutcome = Motor_SdoReadOutcome;
    SdoReadOutcome ReadSdoRows(const Motor_ParameterList& rows, double gapMs);
    // Writes the row's ValSet, reads it back and verifies it (SetValueVerified); SetColor
    // green-yellow when verified, red otherwise. With [in] clearSet a verified row's ValSet
    // becomes empty. A write-only SDO row cannot be read back: it counts as verified when the
    // drive accepted the write.
    bool WriteReadSvrParameter(const Motor_ParameterPtr& row, bool clearSet);
    bool WriteReadSdoParameter(const Motor_ParameterPtr& row, bool clearSet);
    // Writes and verifies every servo row of Prop "设定" with a set value, then saves all
    // (SAVE_ALL, waited up to 1000 ms); [in] gap has no effect. Ok is false for no table.
    WriteAllResult WriteAllParamValue(bool clearSet, double gap);
    // The same for the SDO rows that are not Invalid; ValSet is always cleared when verified
    // and nothing is saved.
    WriteAllResult WriteAllSdoValue(bool clearSet, double gap);
    // Whether the row's value read back equals its set value: text rows as texts; numbers by
    // value after the set text has passed through the row's type (so "1.50" equals "1.5" and
    // "0x10" equals 16); a set text that is no number of the type only as the same text.
    static bool SetValueVerified(const Motor_Parameter& row);
    // Clears a fault: reset, the warning and fault words read again (unless tracing), reset.
    void ResetHandle();
    // The software emergency stop: the curve stream cut first (fast mode off, FastQueue
    // emptied, its pace woken), then five repetitions of (trace stop when tracing,) a reset put
    // at the head of SendQueue. Does not wait for replies. The user's stop raises the generation
    // first (RaiseStop), which drops what waits in SendQueue, so nothing asked for before it
    // reaches the drive after these resets.
    void EmergencyStop();
    // The vendor SDO objects of the run modes and the motor (sub-index 0, float32 values
    // little-endian). Each returns WriteSdoParameter's result (of the last write of two).
    bool SDO_SetRunMode(TRYRUN_MODE mode);
    // JOG on 0x7005: 7, on, the 16-bit code of [in] speed over [-50, 50], clamped (0 when off),
    // big-endian. A jog-on at a speed that is not finite sends nothing and gives false. A
    // jog-off cuts a curve stream first (CutStream).
    bool SDO_JOG(bool on, float speed);
    bool SDO_SetPosition(double pos);
    // Through FastQueue (the curve-following stream).
    bool SDO_SetPositionFast(double pos);
    bool SDO_SetVelocity(double v);
    bool SDO_SetCurrent(double a, double b);
    bool SDO_SetOpenLoop(double a, double b);
    bool SDO_SetProtect(double current);
    bool SDO_SetEncoder(int low, int high, int bits);
    // Seven writes without waiting (0x7017, 0x7024, 0x7018, 0x7019, 0x7020, 0x7021, 0x7022);
    // returns true.
    bool SDO_SetMotorParam(int model, double polePairs, double ratedCurrent, double ratio, double r,
                           double l, double kt);
    // Reads the seven motor objects one by one (100 ms each); true only when the drive answered
    // all seven with a value (a refusal or a silence fails it).
    bool SDO_GetMotorParam();

    // ---- Trace (Motor_Driver_Trace.cpp) ----
    // How a view runs a trace (UI thread):
    //   1. Data.Trace.Prms.Set(config->Prms) after config->GetParam(...): the channel rows, which
    //      also decide which chart channel each value goes to;
    //   2. TraceConfig(config->Freq(), config->Codes, config->NeedBytes), then wait up to 100 ms
    //      for TraceConfigAnswer to leave Pending and show Data.Trace.Text; a Refused answer
    //      ends here (no start);
    //   3. TraceStart(): sets IsTrace when the start request was queued (the view does not set
    //      it); samples then reach Data.OscPlot->UpdateSeries, or Data.RecPlot's recording while
    //      Data.Recording is set, and OnTraceUpdate every hundredth chart sample;
    //   4. TraceStop(): the drive's stop reply clears IsTrace.
    // Bytes of one sample are taken from TraceConfig's needBytes; samples of more frames than the
    // 4-bit frame sequence can number are refused.

    // One trace request (type 10) to [in] devid: resets Data.Trace.Event and queues the frame.
    // CONFIG_FREQ: p3 rate (16 bits), p4 frame length (16 bits), p5 baud (32 bits), LE;
    // CONFIG_CHANNEL: frame number p6, channel count p7 (count - 1 in bits 4-7 of the control
    // byte, so at most kTraceMaxCount), the first four of [in] codes (missing ones 0);
    // AUTO_START, AUTO_STOP: zero
    // data. Any other cmd value goes out as the control byte with zero data. Returns the queue
    // result.
    bool ParamAutoUpload(int devid, AUTOUPLOAD cmd, int p3, int p4, int p5, int p6, int p7,
                         std::span<const std::uint16_t> codes);
    // Configures rate and channels on the current device: the rate frame, then the channel
    // codes (at most 8, frames of four, only frames that hold a code, 2 ms apart). Does not wait
    // (the caller waits on the trace record's event). False (nothing sent) when the port is
    // closed or [in] needBytes is beyond what one sample can carry (16 frames).
    bool TraceConfig(int freq, std::span<const int> codes, int needBytes);
    // The drive's verdict on the last TraceConfig or TraceProbeChannel, never waiting: Pending
    // until every reply is in (the rate's, and the channels' when any were sent); Refused when
    // either part was refused (Data.Trace.Text, FreqResult and ChannelResult say how). A trace
    // whose configuration was refused must not be started: nothing would stream.
    using TraceAnswer = Motor_TraceAnswer;
    TraceAnswer TraceConfigAnswer() const;
    // For threads that may wait (never the UI thread): polls TraceConfigAnswer for up to
    // [in] timeoutMs, ending early when the engine stops.
    TraceAnswer WaitTraceConfigAnswer(int timeoutMs);
    // Configures [in] code alone as the drive's channel list (no rate frame), so that the
    // answer (TraceConfigAnswer) tells whether the drive takes that code: how a refusal of an
    // illegal code is traced to its channel. Whether the frame was queued.
    bool TraceProbeChannel(int code);
    // For threads that may wait: probes each code of [in] codes in turn (up to [in] timeoutMs
    // each) and returns the codes the drive refused, in order. A code that goes unanswered is
    // not named.
    std::vector<int> RefusedTraceCodes(std::span<const int> codes, int timeoutMs);
    // Queues the start request; IsTrace is set only when it was queued. Returns that.
    bool TraceStart();
    // Whether the stop request was queued; the stop reply clears IsTrace.
    bool TraceStop();

private:
    // The type-10 reply parser (receive thread): configuration and stop replies fill the trace
    // record and set its event; data frames are assembled into samples and delivered.
    bool ParseUploadValue(const Motor_CanFrame& frame);
    // Hands one converted sample to the chart or the recording (receive thread).
    void DeliverSample(const Motor_CmdTrace::ParamList* prms, const std::vector<int>& codes,
                       const std::vector<double>& values);
    // The drive the trace was configured on (-1: DevID): only its type-10 replies are taken.
    std::atomic<int> m_traceDev{-1};
    // A data frame arrived while no trace runs; logged once until the next start.
    std::atomic<bool> m_strayTraceLogged{false};
    // Receive thread only: the outputs of ConvData, reused for every sample.
    std::vector<int> m_traceCodes;
    std::vector<double> m_traceValues;

public:
    // ---- Parameter information upload (Motor_Driver_ParamInfo.cpp) ----
    // The request (type 19) to the current device: resets Data.ParamInfo, asks for
    // kParamInfoQuietMs of extra quiet time and queues one frame carrying the device's unique id.
    // Returns the queue result.
    bool ReadParameterInfo();
    // One upload of the current device's parameter descriptions (the data thread or a pool task;
    // concurrent callers run one after the other). The result is true only when the summary
    // arrives within kParamInfoWaitMs and no reply of the upload reported an error (the
    // summary's counts agree), and only then is the servo table (Items) rebuilt from what
    // arrived: a lost frame, a count mismatch or no summary keep the table in use, and a flagged
    // summary is logged as such. Logs the outcome and raises OnParamUpdate(result, false).
    bool ReadAllParamInfo();
    // The servo rows of the last upload (groups 0 to 3; entries without code left out), with the
    // dictionary's texts and ConvProp's derived fields; points the run-data rows of
    // Data.MotorStatus at the rows of their names (cleared first).
    Motor_ParameterList ConvToParmTable();

private:
    // The type-19 reply decoder (receive thread). Taken also while Items is empty (the upload is
    // what fills it), but only from the drive the request addressed.
    bool ParseParameterInfo(const Motor_CanFrame& frame);
    void ParseParamSummary(std::span<const std::uint8_t> d);
    std::atomic<int> m_paramInfoDev{-1};
    std::mutex m_paramInfoMutex; // serialises ReadAllParamInfo

public:
    // Tests replace the engine's clock; call only while the port is closed.
    void SetClockForTest(Clock clock);

    // ---- Firmware update over CAN (Motor_Driver_Ota.cpp) ----
    // The update runs stop-and-wait on the caller's thread: start, image information, the image
    // in 8-byte packets, end. Each stage queues its request and waits on Data.OtaState.Event,
    // which the parsers below set on the receive thread; OnOtaProgress is raised on the
    // caller's thread. While Data.OtaState.IsOta() is set the data thread pauses its polling.

    // Updates the current device (DevID) with [in] ota; blocks its caller until the update ends.
    // The outcome is Data.OtaState's IsSuccessed (cleared first, so it is this run's verdict)
    // and the application log; the result is this run's verdict too, also when a second caller
    // was refused while another update ran (IsSuccessed then belongs to the running one). An
    // empty image, one of more than kOtaMaxPackets packets, or a second update while one runs is
    // refused with a log line and sends nothing. Not on an engine thread (the replies it waits
    // for come through the receive thread). Close ends a running update at its next packet, and
    // the destructor waits for it to return, so a page's worker never outlives the driver.
    bool OtaAction(const OtaDevice& ota);
    // The stages, each true when it may go on. Start: the start frame, sent twice at most.
    bool OtaStartFrame(int devid);
    // The information frame, sent twice at most (the input discarded before the second).
    bool OtaInfoFrame(int devid, const OtaDevice& ota);
    // Every packet of the image, resumed where the drive reports a failed packet.
    bool OtaData(int devid, const OtaDevice& ota);
    // The end frame, sent twice at most (more often to older firmware).
    bool OtaEndFrame(int devid, const OtaDevice& ota);
    // Queues packet [in] index of [in] image to [in] devid; whether a data reply came within
    // kOtaDataWaitMs (kOtaOldDataWaitMs once older firmware was recognised).
    bool sendOtaData(int devid, int index, const QByteArray& image);

private:
    // The firmware-update replies (types 11 to 14), from any drive: a boot loader may answer
    // under another id, so a reply from another sender is filed and only logged (once per
    // update, by NoteOtaSender).
    bool PraseOTAStart(const Motor_CanFrame& frame);
    bool PreaseOTAInfo(const Motor_CanFrame& frame);
    bool PraseOTAIng(const Motor_CanFrame& frame);
    bool PraseOTAEnd(const Motor_CanFrame& frame);
    void NoteOtaSender(const Motor_CanFrame& frame);
    // Whether a data reply comes within the wait of the current mode (older firmware or not).
    bool WaitOtaDataReply();

    std::atomic<bool> m_otaRunning{false};     // one update at a time
    std::atomic<int> m_otaDevId{-1};           // the device being updated; -1 between updates
    std::atomic<bool> m_otaSenderNoted{false}; // a reply from another sender was logged

private:
    using Steady = std::chrono::steady_clock;

    void Thread_Recevice();
    void Thread_SendProc();
    void Thread_DataProc();

    using QuietWatch = Motor_QuietWatch;
    void ReceivePass(QuietWatch& watch);
    // How many of [in] waiting bytes the receive pass reads now.
    qsizetype ReadSize(qsizetype waiting) const;
    void DrainFastQueue();
    // Empties FastQueue into m_cutFrames (or drops it there if m_cutFrames still holds frames);
    // under m_fastMutex.
    void SetAsideFastQueue();
    void SendNextBlock();
    // Waits until a block can be sent (SendQueue holds one and no hold is on, or FastMode is on
    // with FastQueue holding one) or the engine stops; at most kSendIdleWaitMs, so that a
    // FastMode switched on from outside is seen within that time.
    void WaitForSendWork();
    // Pacing: returns at [in] due (or at once when the engine stops). Sleeps until
    // kPaceSpinMargin before it and spins only that last stretch: exact to a few microseconds
    // without holding a core for the whole gap.
    void PaceUntil(std::chrono::steady_clock::time_point due) const;
    // The stream's pace, on the send thread: as PaceUntil, but true at [in] due and false at
    // once when the stream is cut (fast mode off: a reset, a jog-off, the curve's own stop), a
    // stop raised the generation past [in] generation or the engine stops; its sleep is woken
    // through m_sendCv.
    bool PaceStream(std::chrono::steady_clock::time_point due, std::uint64_t generation);
    // Whether the stream being drained must end now (see PaceStream).
    bool StreamBroken(std::uint64_t generation) const;
    // The stream's learnt margin and oversleep (Motor_SendPacing).
    std::chrono::nanoseconds m_paceMargin{kPaceSpinMargin};
    std::chrono::nanoseconds m_paceOversleep{kPaceSpinMargin / 2};
    // Whether a reply is awaited now (a waited request, a firmware update): the receive thread
    // then takes every reply at once instead of reading in batches.
    bool ReplyAwaited() const;
    // Ends the receive thread's batching pause (a waited request began, the engine stops).
    void NotifyReplyAwaited();
    using DataThreadState = Motor_DataThreadState;
    void DataPass(DataThreadState& state);
    void OnLinkEdge(bool linked);
    // The search for the drive after a loss: identification of the current device, then, when
    // it did not answer, the id search. False when the engine stopped meanwhile.
    bool SearchForDrive();
    // The periodic poll while linked: the run-data rows, or, while none is known (no parameter
    // information yet, or a failed upload), the walk over the parameter codes; with no servo
    // table either, the walk's first code. The drive answers every one (an unknown code with a
    // refusal), so a drive that keeps answering keeps its link.
    void PollRunData();
    void TimedRunPass();
    // The automatic read's interval, or nothing while automatic reading is off (the CAN store).
    std::optional<int> AutoReadIntervalMs() const;
    // The link operations' helpers (Motor_Driver_Link.cpp, Motor_Driver_Bulk.cpp).
    // Queues [in] frame ahead of everything waiting in SendQueue; false while not running.
    bool PushFrameFirst(const Motor_CanFrame& frame);
    // Reset(devid, false, 0) put at the head of SendQueue.
    bool ResetFirst(int devid);
    // Ends the emergency stop's hold on SendQueue and wakes the send thread.
    void ReleaseSendHold();
    // The paced read of [in] rows: [in] request queues one row's read; [in] textExtraMs is added
    // to the gap after a text row. Arms [in] expected, [in] count and [in] all first; returns
    // whether all replies were counted in time and [out] elapsedMs.
    bool PacedRead(const Motor_ParameterList& rows, double gapMs, double textExtraMs,
                   std::atomic<int>& expected, std::atomic<int>& count, AutoResetEvent& all,
                   const std::function<void(const Motor_Parameter&)>& request,
                   std::uint64_t& elapsedMs);
    // Write, read back and verify one row through [in] write and [in] read.
    bool WriteAndVerify(const Motor_ParameterPtr& row, bool clearSet, bool readBack,
                        const std::function<bool()>& write, const std::function<bool()>& read);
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
    // Whether [in] frame may be filed: addressed to one of our host ids (HostID, HostIDAlt or
    // the host id the current device answered identification to) and sent by [in] dev (a
    // negative dev stands for DevID). A dropped reply is counted and, with LogDetail, logged
    // with the reason.
    bool FromAddressed(const Motor_CanFrame& frame, int dev);

    // The waited exchanges' records (Motor_ReplyWait.h).
    using ReplyOutcome = Motor_ReplyOutcome;
    using Expectation = Motor_Expectation;
    Expectation m_motionExpect;   // feedback and calibration replies (types 2, 5, 15, 16)
    Expectation m_paramSetExpect; // type 8
    Expectation m_paramGetExpect; // type 9
    Expectation m_sdoSetExpect;   // type 18
    Expectation m_sdoGetExpect;   // type 17

    using ReplyTaken = Motor_ReplyTaken;
    // One waited exchange of the kind [in] expect: takes its Turn, arms it for ([in] dev,
    // [in] code, [in] sub; [in] pieces replies for a write), resets [in] event, calls [in] send
    // (false: nothing was queued) and waits up to kReplyTimeoutMs for the matching reply.
    // While it runs the automatic read pauses and the receive thread takes no extra quiet time.
    ReplyTaken WaitedExchange(Expectation& expect, AutoResetEvent& event, int dev, int code,
                              int sub, int pieces, const std::function<bool()>& send);
    // A read that waits, made of WaitedExchange calls: the value counts only when two whole
    // replies in a row carried the same bytes (at most kReadTries replies), because the serial
    // line carries no check of its own and one altered byte would otherwise be shown as the
    // drive's value. A time-out or a refusal ends it at once. Value when confirmed.
    // Broken when no two replies agreed.
    ReplyTaken ConfirmedRead(Expectation& expect, AutoResetEvent& event, int dev, int code, int sub,
                             const std::function<bool()>& send);
    // A request that does not wait: unless a waited request of its kind holds the Turn, replies
    // are taken from [in] dev again and [in] event (when given) is reset.
    static void ArmUnwaited(Expectation& expect, AutoResetEvent* event, int dev);
    using Verdict = Motor_Verdict;
    // Judges a reply about [in] code ([in] sub) against [in] expect.
    static Verdict Judge(Expectation& expect, int code, int sub = -1);
    // Called by a parser for a reply that [in] verdict found answering: records [in] outcome,
    // [in] result, [in] value and [in] text, then sets [in] event; nothing when a waited
    // request armed or disarmed since the verdict.
    static void EndWait(Expectation& expect, const Verdict& verdict, AutoResetEvent& event,
                        ReplyOutcome outcome, int result, const QByteArray& value = {},
                        const QString& text = {});
    // Runs [in] end under the gate of [in] expect, unless a waited request armed or disarmed
    // since [in] verdict.
    template <typename End>
    static void EndIfCurrent(Expectation& expect, const Verdict& verdict, End end)
    {
        std::lock_guard gate(expect.Gate);
        if (expect.Armings == verdict.Armings)
        {
            end();
        }
    }
    // Queues the pieces of a parameter write (one block each); false for no value, while a
    // trace runs or when a piece could not be queued.
    bool QueueParameterWrite(int devid, int code, DATA_TYPE type,
                             std::span<const std::uint8_t> value, PARAM_OPER oper);
    // The waited SDO read of ([in] index, [in] subindex) from [in] devid (ConfirmedRead).
    ReplyTaken ReadSdoWaited(int devid, int index, int subindex);
    // Whether [in] data fits an SDO write's four value bytes; otherwise says so in the SDO write
    // record and the log.
    bool SdoValueFits(int index, std::span<const std::uint8_t> data);
    // While a trace runs an SDO write is not read back: a run-mode write (other than JOG) is
    // taken into FeedBack's RunMode directly.
    void FollowRunModeWhileTracing(int index, std::span<const std::uint8_t> data);
    // Waited requests now running (any kind); the automatic read and the bulk reads' extra quiet
    // time give way to them.
    std::atomic<int> m_waitedPending{0};
    // The host id the current device answered identification to (-1 before any answer); its
    // replies to that id are ours too.
    std::atomic<int> m_learntHost{-1};
    // Replies dropped by the sender or address check.
    std::atomic<std::uint64_t> m_repliesDropped{0};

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
    Guarded<QString> m_portName;                        // set by Open
    std::atomic<int> m_portBaud{0};                     // set by Open
    std::unique_ptr<Motor_ParamManager> m_paramManager; // child of this object, UI thread
    CommLogList* m_logList;                             // child of this object, UI thread
    Clock m_clock;                                      // fixed while the threads run

    Guarded<std::vector<DevId_Info>> m_devList;

    // Receive thread only (the one frame object that decodes every reply).
    Motor_CanFrame m_rxFrame;

    // The communication log's shared state.
    std::mutex m_logMutex;
    std::uint32_t m_lineNum = 0;                    // guarded by m_logMutex
    std::optional<Steady::time_point> m_lastUpdate; // guarded by m_logMutex
    std::deque<XString> m_pendingLines;             // guarded by m_logMutex
    bool m_drainPosted = false;                     // guarded by m_logMutex

    // ---- Links that are up, emergency stop, EtherCAT store (Motor_Driver_MainWindow.cpp) ----
public:
    // An EtherCAT connection stands: set by the connection page when it has connected, cleared
    // when it disconnects or loses the bus. The emergency stop writes to the bus while it is set.
    std::atomic<bool> EthConnected{false};
    // A slave has been up (connected, or enabled by a page) since the last shutdown the
    // emergency stop wrote to slave 1. The stop writes to the bus while this or EthConnected is
    // set, whatever the link watch or the selected link says now: a silent second slave or a
    // switch to CAN never puts an enabled slave out of its reach.
    std::atomic<bool> EthStopOwed{false};
    // The stop generation (see StopGeneration): every emergency stop and the quit raise it first
    // through RaiseStop; every operation that writes to a drive takes a token of it when asked.
    StopGeneration Stops;
    // Raises Stops, drops what waits in SendQueue and FastQueue (the stream cut, its pace woken)
    // and interrupts every step test and curve run: nothing asked for before the stop goes out
    // after it, and the stop's own writes go out next. Any thread.
    std::uint64_t RaiseStop();
    // Emergency stops waiting for EthLock. Whoever holds the lock for a long run (the bulk write,
    // loops of many exchanges) checks EthAbortRequested() between exchanges and gives the lock up.
    std::atomic<int> EthAbortRequests{0};
    bool EthAbortRequested() const { return EthAbortRequests.load() > 0; }
    // The EtherCAT parameter store, made on first use with the database of the working directory;
    // its bulk write honours EthAbortRequests. UI thread.
    Motor_ParamManager_eth& ParamManagerEth();
    // The EtherCAT connection and its link watch, made on first use (UI thread). It is the last
    // member, so it stops and joins its threads before anything it uses goes.
    EthercatLink& EthLink();
    // The EtherCAT motion panel's enable, commands, feedback loop and motion loops, made on first
    // use (UI thread). After the link, so its threads end first.
    EthMotion& EthMotionControl();

private:
    std::unique_ptr<Motor_ParamManager_eth> m_paramManagerEth; // child of this object, UI thread
    std::unique_ptr<EthercatLink> m_ethLink;
    std::unique_ptr<EthMotion> m_ethMotion;
};
