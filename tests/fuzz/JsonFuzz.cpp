// Feeds arbitrary text to the reader of the stored oscilloscope configurations. What must stay
// true: nothing reads outside its buffer or runs away (nesting is bounded), a refused text comes
// with an error, and a configuration that reads back writes a text that reads back to itself (after
// the first round, which may turn a stored zero rate into the default).
#include <cstddef>
#include <cstdint>

#include <QString>

#include "FuzzCheck.h"
#include "osc/OSC_Config.h"
#include "osc/XJsonSerializer.h"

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
    // The writer leaves zero numbers out, and a left-out rate reads back as the default rate:
    // a stored zero rate comes back once as the default. From that second text on, what is
    // written reads back to itself.
    const QString written = XJsonSerializer::Serialize(read.Config.get());
    const XJsonSerializer::ReadResult again = XJsonSerializer::Deserialize(written);
    Check(!again.IsError() && again.Config);
    const QString rewritten = XJsonSerializer::Serialize(again.Config.get());
    const XJsonSerializer::ReadResult third = XJsonSerializer::Deserialize(rewritten);
    Check(!third.IsError() && third.Config);
    Check(XJsonSerializer::Serialize(third.Config.get()) == rewritten);
    return 0;
}
