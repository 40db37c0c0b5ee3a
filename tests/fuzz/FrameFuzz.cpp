// Feeds arbitrary bytes to the serial de-framing and the frame decoder, and checks what must stay
// true whatever arrives on the wire: nothing reads outside its buffer (AddressSanitizer), every
// frame UnPackAT returns decodes, and a frame built by Combine comes back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/engine/Motor_CanFrame.h"

namespace {

void Check(bool condition)
{
    if (!condition)
    {
        std::abort();
    }
}

// Every frame UnPackAT hands out is one complete serial frame that decodes without error.
void CheckUnpackedFrame(const std::vector<std::uint8_t>& frame)
{
    Check(frame.size() >= Motor_CanFrame::kMinSerialFrameBytes);
    Check(frame.size() <= Motor_CanFrame::kMaxSerialFrameBytes);
    Check(frame.size() == 9u + frame[6]);
    Check(frame[0] == 'A' && frame[1] == 'T');
    Check(frame[frame.size() - 2] == 0x0D && frame[frame.size() - 1] == 0x0A);

    Motor_CanFrame reply;
    Check(reply.Parse(frame));
    Check(reply.Desc.empty());
    Check(reply.Data.size() == frame[6]);
    Check(reply.ID <= 0x1FFFFFFFu);
    Check(reply.Raw == frame);
}

// Decoding arbitrary bytes either succeeds with a payload inside the buffer or fails with a text.
void CheckDecode(std::span<const std::uint8_t> buf)
{
    for (const bool swapped : {false, true})
    {
        Motor_CanFrame frame;
        frame.Swapped = swapped;
        const bool ok = frame.Parse(buf);
        Check(ok == frame.Desc.empty());
        Check(frame.Data.size() <= Motor_CanFrame::kMaxDataBytes);
        Check(frame.Data.size() <= buf.size());
        // An empty buffer leaves "无数据", any other leaves its bytes or an error text.
        Check(!frame.ToString().empty());

        bool isAT = false;
        std::uint32_t id = 0;
        int len = 0;
        std::vector<std::uint8_t> data;
        Check(frame.GetCANFrame(buf, isAT, id, len, data) == ok);
        if (ok)
        {
            Check(static_cast<std::size_t>(len) == data.size());
        }
    }
}

// A frame built from the input's first bytes survives framing, de-framing and decoding.
void CheckRoundTrip(std::span<const std::uint8_t> buf)
{
    if (buf.size() < 5)
    {
        return;
    }
    const int dev = buf[0];
    const int host = buf[1];
    const int type = buf[2];
    const int aux = buf[3];
    const auto payload = buf.subspan(5, std::min<std::size_t>(buf[4] % 10, buf.size() - 5));
    const auto serial =
        Motor_CanFrame::Combine(dev, host, static_cast<CANCOM_MODE>(type), aux, payload);
    Check(serial.has_value() == (payload.size() <= Motor_CanFrame::kMaxDataBytes));
    if (!serial)
    {
        return;
    }
    // One byte more, so that a frame without data is not at the very end of the read.
    std::vector<std::uint8_t> read = *serial;
    read.push_back(0x00);
    const auto frames = Motor_CanFrame::UnPackAT(read);
    Check(frames.size() == 1 && frames[0] == *serial);

    Motor_CanFrame frame;
    frame.Swapped = false;
    Check(frame.Parse(frames[0]));
    Check(frame.DevID == dev && frame.HostID == host && frame.Aux == aux);
    Check(frame.Type == (type & 0x1F));
    Check(std::equal(frame.Data.begin(), frame.Data.end(), payload.begin(), payload.end()));
}

} // namespace

// The fuzz target builds the codec without the application core: the debug text of a dropped tail
// is built on every input (so that its formatting is fuzzed too) and checked, then discarded.
bool Motor_CanFrame::DebugLogOn()
{
    return true;
}

void Motor_CanFrame::DebugLog(const std::string& text, const char* source)
{
    Check(text.rfind("UnPackAT: ", 0) == 0);
    Check(std::string_view(source) == "UnPackAT");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> buf(data, size);
    for (const auto& frame : Motor_CanFrame::UnPackAT(buf))
    {
        CheckUnpackedFrame(frame);
    }
    CheckDecode(buf);
    CheckRoundTrip(buf);
    return 0;
}
