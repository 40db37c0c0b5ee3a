// Feeds arbitrary text to the reader of the stored oscilloscope configurations. What must stay
// true: nothing reads outside its buffer or runs away (nesting is bounded), a refused text comes
// with an error, and a configuration that reads back writes a text that reads back to itself.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "FuzzCheck.h"
#include "core/XJsonSerializer.h"
#include "osc/OSC_Config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const XJsonSerializer::ReadResult read = XJsonSerializer::Deserialize(text);
    if (read.IsError())
    {
        Check(!read.Error->isEmpty());
        Check(!read.Config);
        return 0;
    }
    if (!read.Config)
    {
        return 0;
    }
    const QString written = XJsonSerializer::Serialize(read.Config.get());
    const XJsonSerializer::ReadResult again = XJsonSerializer::Deserialize(written);
    Check(!again.IsError() && again.Config);
    Check(XJsonSerializer::Serialize(again.Config.get()) == written);
    return 0;
}
