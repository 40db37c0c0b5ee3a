/*
 * Builds, finds and decodes CAN frames carried over a serial link as "AT", a 32-bit word, a length
 * byte, the data and CR LF. Combine writes that form; UnPackAT cuts a received buffer into such
 * frames, testing each possible start with ExamineCandidate. Parse takes one frame, serial or
 * plain, lets GetCANFrame reset the object and extract identifier and payload, then splits the
 * identifier into its fields. UnPackAT keeps nothing between calls, so a frame split over two
 * buffers is not joined here.
 */
#include "device/engine/Motor_CanFrame.h"

#include <array>

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::size_t kSerialHeaderBytes = 7;  // "AT", W, n
constexpr std::size_t kSerialTrailerBytes = 2; // CR LF
constexpr std::size_t kPlainHeaderBytes = 5;   // ID, n
constexpr std::size_t kMinPlainFrameBytes = 5;
constexpr std::size_t kMaxPlainFrameBytes = 13;
// UnPackAT looks for a frame only where at least this many bytes remain.
constexpr std::size_t kMinScanBytes = 10;

std::uint32_t ReadBigEndian32(std::span<const std::uint8_t> buf, std::size_t offset)
{
    // The casts come before the shifts, since a byte promoted to int and shifted by 24 could reach
    // the sign bit. The caller must make sure that four bytes exist from offset on.
    return static_cast<std::uint32_t>(buf[offset]) << 24 |
           static_cast<std::uint32_t>(buf[offset + 1]) << 16 |
           static_cast<std::uint32_t>(buf[offset + 2]) << 8 |
           static_cast<std::uint32_t>(buf[offset + 3]);
}

std::string HexText(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes)
    {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

enum class Candidate
{
    NotAFrame,
    Frame,
    RunsPastEnd,
};

// Examines the serial frame that would start at `start`. Each check reads one byte only after
// making sure it lies inside the buffer; a check that would need a byte past the end makes the
// candidate RunsPastEnd. On Frame, frameBytes holds the frame's size.
Candidate ExamineCandidate(std::span<const std::uint8_t> buf, std::size_t start,
                           std::size_t& frameBytes)
{
    const std::size_t remaining = buf.size() - start;
    const auto byteAt = [&](std::size_t offset) { return buf[start + offset]; };
    if (remaining < 1)
    {
        return Candidate::RunsPastEnd;
    }
    if (byteAt(0) != 'A')
    {
        return Candidate::NotAFrame;
    }
    if (remaining < 2)
    {
        return Candidate::RunsPastEnd;
    }
    if (byteAt(1) != 'T')
    {
        return Candidate::NotAFrame;
    }
    if (remaining < 6)
    {
        return Candidate::RunsPastEnd;
    }
    // Combine shifts the identifier left by 3 and sets bit 2, so the low two bits of the word's
    // last byte are zero in the frames it builds. Other values rule the candidate out before its
    // length is read.
    if ((byteAt(5) & 0x03) != 0)
    {
        return Candidate::NotAFrame;
    }
    if (remaining < 7)
    {
        return Candidate::RunsPastEnd;
    }
    const std::size_t n = byteAt(6);
    if (n > Motor_CanFrame::kMaxDataBytes)
    {
        return Candidate::NotAFrame;
    }
    // For n = 8 this is 7 + 8 + 2 = 17 bytes, for n = 0 it is 9.
    const std::size_t size = kSerialHeaderBytes + n + kSerialTrailerBytes;
    if (remaining < size)
    {
        return Candidate::RunsPastEnd;
    }
    // The end marks are looked for where the length byte puts them, so a CR LF inside the data
    // does not end the frame early.
    if (byteAt(size - 2) != kCr || byteAt(size - 1) != kLf)
    {
        return Candidate::NotAFrame;
    }
    frameBytes = size;
    return Candidate::Frame;
}

} // namespace

Motor_CanFrame::Motor_CanFrame() : Swapped(true) {}

// Builds Raw with aux 0 and all data bytes zero. The decoded fields are not set from the arguments
// here; they are filled by Parse.
Motor_CanFrame::Motor_CanFrame(int dev, int host, CANCOM_MODE type)
{
    static constexpr std::array<std::uint8_t, kMaxDataBytes> kZeros{};
    // Eight bytes always fit in a frame, so Combine cannot refuse them.
    Raw = *Combine(dev, host, type, 0, kZeros);
}

std::uint32_t Motor_CanFrame::MakeID(int a, int b, int c, int d)
{
    // The mask keeps each argument inside its own byte: -1 becomes 0xFF instead of spilling into
    // the others. Mind the order below: c lands in the top byte and d in the one under it.
    const auto lowByte = [](int v) { return static_cast<std::uint32_t>(v) & 0xFFu; };
    return lowByte(a) | lowByte(b) << 8 | lowByte(d) << 16 | lowByte(c) << 24;
}

std::optional<std::vector<std::uint8_t>> Motor_CanFrame::Combine(int dev, int host,
                                                                 CANCOM_MODE type, int aux,
                                                                 std::span<const std::uint8_t> data)
{
    if (data.size() > kMaxDataBytes)
    {
        return std::nullopt;
    }
    // A type above 31 loses its top bits here: the identifier has 29 bits.
    const std::uint32_t word = MakeID(dev, host, static_cast<int>(type), aux) << 3 | 0x04u;
    std::vector<std::uint8_t> frame;
    frame.reserve(kSerialHeaderBytes + data.size() + kSerialTrailerBytes);
    // For dev 1, host 0xFD, type 3 and aux 0 the identifier is 0x0300FD01 and word is 0x1807E80C,
    // sent high byte first as 18 07 E8 0C.
    frame.push_back('A');
    frame.push_back('T');
    frame.push_back(static_cast<std::uint8_t>(word >> 24));
    frame.push_back(static_cast<std::uint8_t>(word >> 16));
    frame.push_back(static_cast<std::uint8_t>(word >> 8));
    frame.push_back(static_cast<std::uint8_t>(word));
    frame.push_back(static_cast<std::uint8_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(kCr);
    frame.push_back(kLf);
    return frame;
}

void Motor_CanFrame::LogDroppedTail(std::span<const std::uint8_t> buf, std::size_t start)
{
    // Asked first so that the hex text is not built when the debug log is off.
    if (!DebugLogOn())
    {
        return;
    }
    const auto tail = buf.subspan(start);
    DebugLog("UnPackAT: 第" + std::to_string(start) + "字节起的帧超出本次读取的末尾，丢弃" +
                 std::to_string(tail.size()) + "字节 " + HexText(tail),
             "UnPackAT");
}

std::vector<std::vector<std::uint8_t>> Motor_CanFrame::UnPackAT(std::span<const std::uint8_t> buf)
{
    std::vector<std::vector<std::uint8_t>> frames;
    if (buf.size() < 2)
    {
        return frames;
    }
    std::size_t i = 0;
    while (buf.size() - i >= kMinScanBytes)
    {
        std::size_t frameBytes = 0;
        switch (ExamineCandidate(buf, i, frameBytes))
        {
        case Candidate::Frame:
            frames.emplace_back(buf.begin() + static_cast<std::ptrdiff_t>(i),
                                buf.begin() + static_cast<std::ptrdiff_t>(i + frameBytes));
            // Skips the whole frame, so an "AT" within its data is not taken for a new start. The
            // frame was checked to fit, so i cannot pass the end and the unsigned subtraction in
            // the loop condition cannot wrap.
            i += frameBytes;
            break;
        case Candidate::RunsPastEnd:
            // The scan ends here: the bytes after this start are not searched for another frame,
            // while the frames already found are still returned.
            LogDroppedTail(buf, i);
            return frames;
        case Candidate::NotAFrame:
            // Moves on by a single byte, so a frame that follows stray bytes is still found.
            ++i;
            break;
        }
    }
    // Fewer than 10 bytes remain: they are not scanned and are dropped. Only the debug log tells
    // whether they held the start of a frame (or a whole frame without data).
    for (; i < buf.size(); ++i)
    {
        std::size_t frameBytes = 0;
        if (ExamineCandidate(buf, i, frameBytes) != Candidate::NotAFrame)
        {
            // One entry covers everything from the first possible start. A lone 'A' as the last
            // byte is enough for one.
            LogDroppedTail(buf, i);
            break;
        }
    }
    return frames;
}

void Motor_CanFrame::Reset()
{
    // HostID and Swapped keep their values; Swapped decides how the next Parse reads the
    // identifier.
    ID = 0;
    DevID = 0;
    Aux = 0;
    Type = 0;
    Data.clear();
    Raw.clear();
    Desc.clear();
}

bool Motor_CanFrame::GetCANFrame(std::span<const std::uint8_t> buf, bool& isAT, std::uint32_t& id,
                                 int& len, std::vector<std::uint8_t>& data)
{
    // Copy first: buf may be a view of Raw or of data, which are cleared below.
    std::vector<std::uint8_t> bytes(buf.begin(), buf.end());
    isAT = false;
    id = 0;
    len = 0;
    data.clear();
    Reset();
    if (bytes.empty())
    {
        Desc = kNoDataText;
        return false;
    }
    Raw = std::move(bytes);
    const std::size_t size = Raw.size();
    isAT =
        size >= 4 && Raw[0] == 'A' && Raw[1] == 'T' && Raw[size - 2] == kCr && Raw[size - 1] == kLf;

    std::size_t payloadOffset = 0;
    std::size_t trailerBytes = 0;
    if (isAT && size >= kMinSerialFrameBytes && size <= kMaxSerialFrameBytes)
    {
        // Undoes the shift made in Combine: 0x1807E80C gives 0x0300FD01 again. A plain frame holds
        // its identifier unshifted.
        id = (ReadBigEndian32(Raw, 2) >> 3) & 0x1FFFFFFFu;
        len = Raw[6];
        payloadOffset = kSerialHeaderBytes;
        trailerBytes = kSerialTrailerBytes;
    }
    else if (!isAT && size >= kMinPlainFrameBytes && size <= kMaxPlainFrameBytes)
    {
        id = ReadBigEndian32(Raw, 0);
        len = Raw[4];
        payloadOffset = kPlainHeaderBytes;
    }
    else
    {
        // A size outside both ranges is not reported as an error: the bytes stay in Raw, id and
        // len are 0 and data is empty.
        return true;
    }
    // The payload must lie inside the buffer (and, in a serial frame, before its CR LF).
    const auto payloadBytes = static_cast<std::size_t>(len);
    // A plain frame may have bytes left over after its payload. On refusal id and len keep what
    // was read, while data stays empty.
    if (payloadBytes > kMaxDataBytes || payloadOffset + payloadBytes + trailerBytes > size)
    {
        Desc = kBadLengthText;
        return false;
    }
    const auto first = Raw.begin() + static_cast<std::ptrdiff_t>(payloadOffset);
    data.assign(first, first + static_cast<std::ptrdiff_t>(payloadBytes));
    return true;
}

bool Motor_CanFrame::Parse(std::span<const std::uint8_t> buf)
{
    bool isAT = false;
    std::uint32_t id = 0;
    int len = 0;
    std::vector<std::uint8_t> data;
    // On failure ID and Data stay as Reset left them, and Desc holds the reason.
    if (!GetCANFrame(buf, isAT, id, len, data))
    {
        return false;
    }
    ID = id;
    Parse(ID, DevID, HostID, Type, Aux);
    Data = std::move(data);
    Desc.clear();
    return true;
}

void Motor_CanFrame::Parse(std::uint32_t id, std::int32_t& dev, std::int32_t& host,
                           std::int32_t& type, std::int32_t& aux) const
{
    const auto low = static_cast<std::int32_t>(id & 0xFFu);
    const auto high = static_cast<std::int32_t>((id >> 8) & 0xFFu);
    // With id 0x0300FD01, low is 1 and high is 253: Swapped gives dev 253 and host 1, otherwise
    // dev is 1 and host 253. Either way aux is 0 and type is 3.
    dev = Swapped ? high : low;
    host = Swapped ? low : high;
    aux = static_cast<std::int32_t>((id >> 16) & 0xFFu);
    type = static_cast<std::int32_t>((id >> 24) & 0xFFu);
}

std::string Motor_CanFrame::ToString() const
{
    // After a failed Parse this returns the reason instead of the bytes; a successful one clears
    // Desc, so the hex of Raw is shown.
    if (!Desc.empty())
    {
        return Desc;
    }
    return HexText(Raw);
}
