#include "osc/XJsonContext.h"

#include "osc/OSC_Config.h"

#include <array>
#include <cstring>

namespace {
using Kind = XJsonMember::Kind;

const std::array<XJsonMember, 9> kMembers = {{
    {"Number", Kind::Int32, [](const OSC_Config& c) { return c.Number(); },
     [](OSC_Config& c, std::int32_t v) { c.SetNumber(v); }},
    {"Desc", Kind::Text, nullptr, nullptr, [](const OSC_Config& c) { return c.Desc(); },
     [](OSC_Config& c, std::optional<QString> v) { c.SetDesc(std::move(v)); }},
    {"Freq", Kind::Int32, [](const OSC_Config& c) { return c.Freq(); },
     [](OSC_Config& c, std::int32_t v) { c.SetFreq(v); }},
    {"Chs", Kind::TextList, nullptr, nullptr, nullptr, nullptr,
     [](const OSC_Config& c) -> const std::optional<XJsonMember::TextList>& { return c.Chs; },
     [](OSC_Config& c, std::optional<XJsonMember::TextList> v) { c.Chs = std::move(v); }},
    {"CHP", Kind::Ignored},
    {"Prms", Kind::Ignored},
    {"Codes", Kind::Ignored},
    {"NeedBytes", Kind::Ignored},
    {"KeyName", Kind::Ignored},
}};
} // namespace

std::span<const XJsonMember> XJsonContext::Members()
{
    return kMembers;
}

const XJsonMember* XJsonContext::Find(const char* name, std::size_t length)
{
    for (const XJsonMember& member : kMembers)
    {
        if (std::strlen(member.JsonName) == length &&
            std::memcmp(member.JsonName, name, length) == 0)
        {
            return &member;
        }
    }
    return nullptr;
}
