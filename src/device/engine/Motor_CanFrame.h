#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Communication type of a frame: bits 24-28 of the identifier. Replies may also carry 20 and 21,
// which have no name and are ignored by the reply dispatch.
enum class CANCOM_MODE : std::int32_t
{
    DEVICE_ID = 0,
    MOTION_CTRL = 1,
    FEEDBACK = 2,
    RUN = 3,
    RESET = 4,
    ENCODER_CAL = 5,
    SET_ZERO = 6,
    SET_DEVICE_ID = 7,
    PARAM_WRITE = 8,
    PARAM_READ = 9,
    AUTO_UPLOAD = 10,
    OTA_START = 11,
    OTA_INFO = 12,
    OTA_DATA = 13,
    OTA_END = 14,
    CAL_PROGRESS = 15,
    CAL_RESULT = 16,
    SDO_READ = 17,
    SDO_WRITE = 18,
    PARAM_INFO = 19,
};

// One CAN frame (29-bit extended identifier, up to 8 data bytes) and the adapter's serial framing
// around it:
//
//   "AT" | W (4 bytes, big-endian) | n | n data bytes | CR LF      W = (ID << 3) | 4, n <= 8
//
// The identifier is four byte fields, low to high: device (or host in a reply), host (or device
// in a reply), Aux, Type.
//
// A plain value class with no locking: one thread owns a frame object at a time. The engine keeps
// one receiving frame for its receive thread and reuses it for every reply.
//
// Decoding never reads outside the buffer it is given and never throws: every index is checked
// against the buffer's size, and a short or empty buffer is reported through the result and Desc.
class Motor_CanFrame
{
public:
    // Frame sizes on the serial link, CR LF included.
    static constexpr std::size_t kMaxDataBytes = 8;
    static constexpr std::size_t kMinSerialFrameBytes = 9;
    static constexpr std::size_t kMaxSerialFrameBytes = 17;

    // Error texts left in Desc by a failed decode.
    static constexpr const char* kNoDataText = "无数据";
    static constexpr const char* kBadLengthText = "CAN数据长度错误";

    // The CAN payload; empty after the receiving constructor and after Reset.
    std::vector<std::uint8_t> Data;
    // The serial bytes: the frame built for sending, or the bytes last handed to Parse.
    std::vector<std::uint8_t> Raw;
    // Empty normally; the error text (UTF-8) of the last failed decode.
    std::string Desc;
    // The decoded 29-bit identifier.
    std::uint32_t ID = 0;
    // The identifier's fields as decoded by Parse; Type holds a CANCOM_MODE value.
    std::int32_t DevID = 0;
    std::int32_t HostID = 0;
    std::int32_t Aux = 0;
    std::int32_t Type = 0;
    // Decode as a reply: the device id is taken from bits 8-15 and the host id from bits 0-7.
    bool Swapped = false;

    // Receiving: Data and Desc empty, Swapped set.
    Motor_CanFrame();

    // Sending: Raw = Combine(dev, host, type, 0, eight zero bytes), Desc empty. Builders that need
    // another payload or Aux byte assign Raw from Combine themselves.
    Motor_CanFrame(int dev, int host, CANCOM_MODE type);

    // The identifier a | b << 8 | d << 16 | c << 24, each argument taken as its low byte. Note the
    // order: the third argument is the type (bits 24-31), the fourth the Aux byte (bits 16-23).
    static std::uint32_t MakeID(int a, int b, int c, int d);

    // The serial frame for the identifier MakeID(dev, host, type, aux) and the payload data (empty
    // when omitted). A payload of more than 8 bytes cannot be framed (the length byte would be
    // invalid): the result is then std::nullopt and nothing is built.
    [[nodiscard]] static std::optional<std::vector<std::uint8_t>>
    Combine(int dev, int host, CANCOM_MODE type, int aux, std::span<const std::uint8_t> data = {});

    // Cuts one serial read into the complete serial frames it holds, each copied out on its own.
    // Garbage between frames is skipped. A candidate frame that runs past the end of the read ends
    // the scan; its bytes are dropped (not carried into the next read) and, with the debug switch
    // on, written to the application log with the source "UnPackAT". A frame is only looked for
    // where at least 10 bytes remain, so a frame without data (9 bytes) that ends exactly at the
    // end of a read is not found.
    static std::vector<std::vector<std::uint8_t>> UnPackAT(std::span<const std::uint8_t> buf);

    // ID, DevID, Aux, Type = 0; Data, Raw and Desc empty. HostID and Swapped are kept.
    void Reset();

    // Decodes one buffer without touching the identifier fields. Resets the frame, then stores the
    // buffer in Raw.
    //   [out] isAT: the buffer has at least 4 bytes, starts with "AT" and ends with CR LF.
    //   [out] id, len, data: the identifier, the length byte and the payload.
    // A serial frame (isAT) of 9 to 17 bytes gives id = (W >> 3) & 0x1FFFFFFF and the payload at
    // offset 7; a plain frame (not isAT) of 5 to 13 bytes gives the unshifted big-endian id and the
    // payload at offset 5. Any other size is not decoded: id, len and data stay cleared and the
    // result is true. Fails (false) with Desc = "无数据" for an empty buffer and with
    // Desc = "CAN数据长度错误" when the length byte exceeds 8 or the buffer is too short for the
    // declared payload (for a serial frame: payload plus CR LF).
    bool GetCANFrame(std::span<const std::uint8_t> buf, bool& isAT, std::uint32_t& id, int& len,
                     std::vector<std::uint8_t>& data);

    // Runs GetCANFrame; on success stores ID, splits it into DevID, HostID, Type and Aux, stores
    // Data, empties Desc and returns true. On failure returns false with the error in Desc.
    bool Parse(std::span<const std::uint8_t> buf);

    // Splits an identifier: dev = bits 0-7 and host = bits 8-15, or the other way round when
    // Swapped; aux = bits 16-23; type = bits 24-31.
    void Parse(std::uint32_t id, std::int32_t& dev, std::int32_t& host, std::int32_t& type,
               std::int32_t& aux) const;

    // Desc when it is not empty, else Raw as upper-case hexadecimal pairs without separators.
    std::string ToString() const;

private:
    // UnPackAT's debug text for the bytes of buf from start on, which it drops.
    static void LogDroppedTail(std::span<const std::uint8_t> buf, std::size_t start);

    // Where that text goes: Global's debug switch and application log, defined apart in
    // Motor_CanFrame_Log.cpp so that the codec itself needs nothing but the standard library (the
    // fuzz target builds it alone and defines its own). Called on the receive thread; neither may
    // wait for the UI thread.
    static bool DebugLogOn();
    static void DebugLog(const std::string& text, const char* source);
};
