#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class OSC_Config;

// The member table of the stored configuration: JSON name, kind, accessors and whether the member
// is ignored, in declaration order. Built at compile time; read-only, so shared by every thread.
struct XJsonMember
{
    enum class Kind
    {
        Int32,    // integer token in 32-bit range; default 0
        Text,     // string or null; default null
        TextList, // array of strings or nulls, or null; default null
        Ignored   // never written, skipped on reading whatever its value
    };
    using TextList = std::vector<std::optional<QString>>;

    const char* JsonName;
    Kind MemberKind;
    std::int32_t (*GetInt)(const OSC_Config&) = nullptr;
    void (*SetInt)(OSC_Config&, std::int32_t) = nullptr;
    std::optional<QString> (*GetText)(const OSC_Config&) = nullptr;
    void (*SetText)(OSC_Config&, std::optional<QString>) = nullptr;
    const std::optional<TextList>& (*GetList)(const OSC_Config&) = nullptr;
    void (*SetList)(OSC_Config&, std::optional<TextList>) = nullptr;
};

struct XJsonContext
{
    static std::span<const XJsonMember> Members();
    // The member with this exact (case-sensitive) name, or null.
    static const XJsonMember* Find(const char* name, std::size_t length);
};
