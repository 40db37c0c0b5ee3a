#pragma once

#include <QString>

#include <memory>
#include <optional>

class OSC_Config;

// The JSON form of the oscilloscope configurations: one compact object with the members
// "Number", "Desc", "Freq", "Chs" in that order, members at the default of their type left out,
// minimal escaping (quotation mark, reverse solidus, control characters only).
// Reading accepts trailing commas and repeated members (the last wins) and skips unknown members;
// it refuses comments, trailing text, non-integer or out-of-range numbers for the integers and
// nesting deeper than 64 levels (also inside skipped values), so text from user-editable settings
// can neither overflow the stack nor invoke undefined behaviour.
// Stateless apart from a read-only member table: callable from any thread.
class XJsonSerializer
{
public:
    // One of three outcomes: an error (Error set), none (both empty) or a configuration.
    struct ReadResult
    {
        std::shared_ptr<OSC_Config> Config;
        std::optional<QString> Error;

        bool IsError() const { return Error.has_value(); }
        bool IsNone() const { return !Error && !Config; }
    };

    // A null configuration gives "null".
    static QString Serialize(const OSC_Config* config);
    // An empty text gives none at once; "null" gives none. The configuration is created with its
    // parameterless constructor and members are set through their setters, so notifications fire.
    static ReadResult Deserialize(const QString& text);
};
