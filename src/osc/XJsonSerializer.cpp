#include "osc/XJsonSerializer.h"

#include "osc/OSC_Config.h"
#include "osc/XJsonContext.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <limits>

namespace {
using Kind = XJsonMember::Kind;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr int kMaxDepth = 64;

void WriteText(Writer& writer, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    writer.String(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()));
}

void WriteMember(Writer& writer, const OSC_Config& config, const XJsonMember& member)
{
    switch (member.MemberKind)
    {
    case Kind::Int32:
    {
        const std::int32_t value = member.GetInt(config);
        if (value != 0)
        {
            writer.Key(member.JsonName);
            writer.Int(value);
        }
        break;
    }
    case Kind::Text:
    {
        const std::optional<QString> value = member.GetText(config);
        if (value)
        {
            writer.Key(member.JsonName);
            WriteText(writer, *value);
        }
        break;
    }
    case Kind::TextList:
    {
        const auto& list = member.GetList(config);
        if (list)
        {
            writer.Key(member.JsonName);
            writer.StartArray();
            for (const std::optional<QString>& entry : *list)
            {
                if (entry)
                {
                    WriteText(writer, *entry);
                }
                else
                {
                    writer.Null();
                }
            }
            writer.EndArray();
        }
        break;
    }
    case Kind::Ignored:
        break;
    }
}

// SAX handler that reads one configuration. Every container raises the depth, also inside a
// skipped value; a handler that returns false stops the reader with m_error set.
class ConfigHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ConfigHandler>
{
public:
    std::shared_ptr<OSC_Config> Config;
    QString Error;

    bool Null() { return OnScalar(Token::Null); }
    bool Bool(bool) { return OnScalar(Token::Other); }
    bool Int(int i) { return OnInteger(i); }
    bool Uint(unsigned u) { return OnInteger(u); }
    bool Int64(std::int64_t i) { return OnInteger(i); }
    bool Uint64(std::uint64_t u)
    {
        return OnInteger(u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                             ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(u));
    }
    bool Double(double) { return OnScalar(Token::Fraction); }
    bool String(const char* str, rapidjson::SizeType length, bool)
    {
        m_text = QString::fromUtf8(str, static_cast<qsizetype>(length));
        return OnScalar(Token::String);
    }
    bool StartObject() { return OnStart(Token::Object); }
    bool Key(const char* str, rapidjson::SizeType length, bool)
    {
        if (m_depth == 1)
        {
            m_member = XJsonContext::Find(str, length);
        }
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return OnEnd(); }
    bool StartArray() { return OnStart(Token::Array); }
    bool EndArray(rapidjson::SizeType) { return OnEnd(); }

private:
    enum class Token
    {
        Null,
        Integer,
        Fraction,
        String,
        Object,
        Array,
        Other
    };

    bool Fail(const QString& text)
    {
        Error = text;
        return false;
    }

    QString MemberName() const { return QString::fromLatin1(m_member->JsonName); }

    bool OnInteger(std::int64_t value)
    {
        m_integer = value;
        return OnScalar(Token::Integer);
    }

    // A member value at depth 1, or an entry of "Chs" at depth 2.
    bool OnScalar(Token token)
    {
        if (m_depth == 0)
        {
            return OnRoot(token);
        }
        if (m_skipDepth != 0)
        {
            return true;
        }
        if (m_inList)
        {
            return OnListEntry(token);
        }
        return OnMember(token);
    }

    bool OnRoot(Token token)
    {
        if (token == Token::Null)
        {
            return true; // none
        }
        return Fail(QStringLiteral("the value is not an object"));
    }

    bool OnMember(Token token)
    {
        if (m_member == nullptr || m_member->MemberKind == Kind::Ignored)
        {
            return true;
        }
        switch (m_member->MemberKind)
        {
        case Kind::Int32:
            if (token == Token::Null)
            {
                return Fail(MemberName() + QStringLiteral(" may not be null"));
            }
            if (token != Token::Integer)
            {
                return Fail(MemberName() + QStringLiteral(" is not an integer"));
            }
            if (m_integer < std::numeric_limits<std::int32_t>::min() ||
                m_integer > std::numeric_limits<std::int32_t>::max())
            {
                return Fail(MemberName() + QStringLiteral(" is outside the 32-bit range"));
            }
            m_member->SetInt(*Config, static_cast<std::int32_t>(m_integer));
            return true;
        case Kind::Text:
            if (token == Token::Null)
            {
                m_member->SetText(*Config, std::nullopt);
                return true;
            }
            if (token != Token::String)
            {
                return Fail(MemberName() + QStringLiteral(" is not a string"));
            }
            m_member->SetText(*Config, m_text);
            return true;
        case Kind::TextList:
            if (token == Token::Null)
            {
                m_member->SetList(*Config, std::nullopt);
                return true;
            }
            return Fail(MemberName() + QStringLiteral(" is not an array"));
        case Kind::Ignored:
            break;
        }
        return true;
    }

    bool OnListEntry(Token token)
    {
        if (token == Token::Null)
        {
            m_list.emplace_back(std::nullopt);
            return true;
        }
        if (token != Token::String)
        {
            return Fail(MemberName() + QStringLiteral(" holds an entry that is not a string"));
        }
        m_list.emplace_back(m_text);
        return true;
    }

    bool OnStart(Token token)
    {
        ++m_depth;
        if (m_depth > kMaxDepth)
        {
            return Fail(QStringLiteral("nesting deeper than %1 levels").arg(kMaxDepth));
        }
        if (m_depth == 1)
        {
            if (token != Token::Object)
            {
                return Fail(QStringLiteral("the value is not an object"));
            }
            Config = std::make_shared<OSC_Config>();
            return true;
        }
        if (m_skipDepth != 0)
        {
            return true;
        }
        if (m_inList)
        {
            return Fail(MemberName() + QStringLiteral(" holds an entry that is not a string"));
        }
        if (m_member == nullptr || m_member->MemberKind == Kind::Ignored)
        {
            m_skipDepth = m_depth;
            return true;
        }
        if (m_member->MemberKind == Kind::TextList && token == Token::Array)
        {
            m_inList = true;
            m_list.clear();
            return true;
        }
        return Fail(MemberName() + QStringLiteral(" has a value of the wrong type"));
    }

    bool OnEnd()
    {
        if (m_skipDepth == m_depth)
        {
            m_skipDepth = 0;
        }
        else if (m_inList && m_depth == 2)
        {
            m_inList = false;
            m_member->SetList(*Config, std::move(m_list));
            m_list = {};
        }
        --m_depth;
        return true;
    }

    int m_depth = 0;
    int m_skipDepth = 0; // depth of the skipped container being read, 0 when none
    const XJsonMember* m_member = nullptr;
    bool m_inList = false;
    XJsonMember::TextList m_list;
    QString m_text;
    std::int64_t m_integer = 0;
};
} // namespace

QString XJsonSerializer::Serialize(const OSC_Config* config)
{
    if (config == nullptr)
    {
        return QStringLiteral("null");
    }
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    for (const XJsonMember& member : XJsonContext::Members())
    {
        WriteMember(writer, *config, member);
    }
    writer.EndObject();
    return QString::fromUtf8(buffer.GetString(), static_cast<qsizetype>(buffer.GetSize()));
}

XJsonSerializer::ReadResult XJsonSerializer::Deserialize(const QString& text)
{
    ReadResult result;
    if (text.isEmpty())
    {
        return result;
    }
    const QByteArray utf8 = text.toUtf8();
    // The reader takes a NUL byte for the end of the text, so "{}" NUL "junk" would pass as "{}".
    // A raw NUL is never valid JSON (inside a string it must be escaped).
    const qsizetype nul = utf8.indexOf('\0');
    if (nul >= 0)
    {
        result.Error = QStringLiteral("Invalid value. (offset %1)").arg(nul);
        return result;
    }
    rapidjson::MemoryStream input(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    ConfigHandler handler;
    rapidjson::Reader reader;
    const rapidjson::ParseResult parsed =
        reader.Parse<rapidjson::kParseTrailingCommasFlag>(input, handler);
    if (parsed.IsError())
    {
        const QString where = QStringLiteral(" (offset %1)").arg(parsed.Offset());
        result.Error = handler.Error.isEmpty()
                           ? QString::fromUtf8(rapidjson::GetParseError_En(parsed.Code())) + where
                           : handler.Error + where;
        return result;
    }
    result.Config = std::move(handler.Config);
    return result;
}
