/*
 * Reads XML as a stream of tokens straight from the caller's bytes, without building a tree or
 * copying text. Next looks at the byte under m_pos and passes control to CharData, Markup,
 * StartTag or EndTag, which check the syntax and leave views of the raw name, attributes or text.
 * Decoding waits until Attribute or AppendText asks for it and relies on those checks. The stack
 * m_open pairs the tags, and the first fault is final. The bytes must outlive the scanner, and a
 * token's views hold only until later tokens replace them.
 */
#include "formats/XmlScan.h"

#include <algorithm>
#include <cstring>

namespace {

// Far deeper than any workbook part nests; a deeper part is refused rather than followed.
constexpr std::size_t kMaxDepth = 256;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end a name: blanks and the markup characters around names; a table, as every byte
// of every name is looked up.
struct NameEnds
{
    // Indexed by the byte as unsigned: where char is signed, a UTF-8 byte such as 0xC3 would
    // otherwise give a negative index.
    bool table[256] = {};
    constexpr NameEnds()
    {
        for (const char c : {' ', '\t', '\n', '\r', '/', '>', '=', '<', '"', '\'', '&'})
        {
            table[static_cast<unsigned char>(c)] = true;
        }
    }
};
constexpr NameEnds kNameEnds;

bool EndsName(char c)
{
    return kNameEnds.table[static_cast<unsigned char>(c)];
}

// Drops a namespace prefix, "x:si" to "si". The prefix is not resolved, so elements are told apart
// by local name alone.
std::string_view LocalName(std::string_view qualified)
{
    const std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Expects a code point that Reference has let through, at most 0x10FFFF and no surrogate. For 0xE9
// the two-byte branch gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80)
    {
        out += static_cast<char>(code);
    }
    else if (code < 0x800)
    {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The reference at the start of [in] raw (which begins with '&'): its length up to and with the
// ';' and the character it stands for. Zero length for anything XML does not define.
std::size_t Reference(std::string_view raw, char32_t& code)
{
    const std::size_t semi = raw.find(';', 1);
    // The longest form without leading zeros, "&#x10FFFF;", has its ';' at 9. The limit of 12
    // leaves room for a few zeros and refuses a lone '&' whose next ';' is far off.
    if (semi == std::string_view::npos || semi > 12)
    {
        return 0;
    }
    const std::string_view body = raw.substr(1, semi - 1);
    if (body == "lt")
    {
        code = '<';
    }
    else if (body == "gt")
    {
        code = '>';
    }
    else if (body == "amp")
    {
        code = '&';
    }
    else if (body == "quot")
    {
        code = '"';
    }
    else if (body == "apos")
    {
        code = '\'';
    }
    else if (body.size() >= 2 && body[0] == '#')
    {
        // XML allows only a lower-case x here; with "X" the letter fails as a decimal digit.
        const bool hex = body[1] == 'x';
        const std::string_view digits = body.substr(hex ? 2 : 1);
        if (digits.empty())
        {
            return 0;
        }
        char32_t value = 0;
        for (const char c : digits)
        {
            int digit = -1;
            if (c >= '0' && c <= '9')
            {
                digit = c - '0';
            }
            else if (hex && c >= 'a' && c <= 'f')
            {
                digit = c - 'a' + 10;
            }
            else if (hex && c >= 'A' && c <= 'F')
            {
                digit = c - 'A' + 10;
            }
            if (digit < 0)
            {
                return 0;
            }
            // For "41" in hex the value goes 4, then 4 * 16 + 1 = 65, 'A'. The range test after
            // each digit keeps the next multiplication within 32 bits.
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            if (value > 0x10FFFF)
            {
                return 0;
            }
        }
        // The characters XML 1.0 permits: no control characters but tab, LF and CR, no surrogates,
        // and neither FFFE nor FFFF. The upper end was tested in the loop.
        const bool allowed = value == 0x9 || value == 0xA || value == 0xD ||
                             (value >= 0x20 && value <= 0xD7FF) ||
                             (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
        if (!allowed)
        {
            return 0;
        }
        code = value;
    }
    else
    {
        return 0;
    }
    return semi + 1;
}

// Decodes [in] raw (references already checked) into [out] out. Line ends become LF; in an
// attribute value every blank becomes a space, as XML normalises them.
void Decode(std::string_view raw, std::string& out, bool attribute)
{
    std::size_t i = 0;
    while (i < raw.size())
    {
        // The plain run up to the next byte that needs care, copied at once.
        std::size_t j = i;
        // In content, tabs and LFs belong to the plain run; in an attribute they end it so that
        // they can be replaced.
        while (j < raw.size() && raw[j] != '&' && raw[j] != '\r' &&
               !(attribute && (raw[j] == '\n' || raw[j] == '\t')))
        {
            ++j;
        }
        out.append(raw.data() + i, j - i);
        if (j == raw.size())
        {
            break;
        }
        if (raw[j] == '&')
        {
            char32_t code = 0;
            const std::size_t length = Reference(raw.substr(j), code);
            // Appended as it is, so a line feed written as "&#10;" in an attribute stays one and
            // does not become a space.
            AppendUtf8(out, code);
            // In "a&lt;b" the '&' is at 1 and the length is 4, so reading goes on at 5. The
            // minimum of 1 guarantees that the loop moves on.
            i = j + std::max<std::size_t>(length, 1);
            continue;
        }
        if (raw[j] == '\r')
        {
            out += attribute ? ' ' : '\n';
            // CR LF is one line end: both bytes are passed for the single character written.
            i = j + 1 < raw.size() && raw[j + 1] == '\n' ? j + 2 : j + 1;
            continue;
        }
        out += ' ';
        i = j + 1;
    }
}

} // namespace

// Keeps plain pointers into the array and no copy or reference of it. m_begin stays on the first
// byte for counting lines, while m_pos moves.
XmlScan::XmlScan(const QByteArray& bytes)
    : m_begin(bytes.constData()), m_pos(bytes.constData()), m_end(bytes.constData() + bytes.size())
{
    // A UTF-8 byte order mark is no content.
    if (m_end - m_pos >= 3 && std::memcmp(m_pos, "\xEF\xBB\xBF", 3) == 0)
    {
        m_pos += 3;
    }
}

// Keeps the place and message of the first fault; a set m_errorAt also marks the scan as failed.
// The place is taken before m_pos jumps to the end. It returns Error so that a scanning method can
// end with it.
XmlScan::Token XmlScan::Fail(const char* message)
{
    if (m_errorAt == nullptr)
    {
        m_errorAt = m_pos;
        m_error = QString::fromUtf8(message);
    }
    m_pos = m_end;
    return Token::Error;
}

qint64 XmlScan::LineNumber() const
{
    const char* at = m_errorAt != nullptr ? m_errorAt : m_pos;
    return 1 + std::count(m_begin, at, '\n');
}

void XmlScan::SkipBlanks()
{
    while (m_pos < m_end && IsBlank(*m_pos))
    {
        ++m_pos;
    }
}

// Takes the bytes up to the next one that ends a name and tests only the first of them, so bytes
// above ASCII pass. m_pos moves on even when the result is false.
bool XmlScan::ScanName(std::string_view& name)
{
    const char* start = m_pos;
    while (m_pos < m_end && !EndsName(*m_pos))
    {
        ++m_pos;
    }
    name = std::string_view(start, static_cast<std::size_t>(m_pos - start));
    if (name.empty())
    {
        return false;
    }
    const char first = name.front();
    return !(first >= '0' && first <= '9') && first != '-' && first != '.' && first != ':';
}

// Accepts text only if each '&' begins a reference that Reference can read, which is what lets
// Decode run without an error path.
bool XmlScan::ReferencesValid(std::string_view raw) const
{
    for (std::size_t at = raw.find('&'); at != std::string_view::npos; at = raw.find('&', at + 1))
    {
        char32_t code = 0;
        if (Reference(raw.substr(at), code) == 0)
        {
            return false;
        }
    }
    return true;
}

XmlScan::Token XmlScan::Next()
{
    // Comes before the pending end, as StartTag can fail on depth after it has set m_pendingEnd.
    if (m_errorAt != nullptr)
    {
        return Token::Error;
    }
    // Second half of a tag such as <t/>: its StartElement was given by the last call. m_name is
    // untouched, so it still names this element.
    if (m_pendingEnd)
    {
        m_pendingEnd = false;
        m_open.pop_back();
        return Token::EndElement;
    }
    for (;;)
    {
        if (m_pos >= m_end)
        {
            // Input may run out only after the root has been opened and closed; otherwise it is
            // cut short or holds no element.
            if (!m_open.empty())
            {
                return Fail("Premature end of document.");
            }
            if (!m_rootSeen)
            {
                return Fail("The document has no root element.");
            }
            return Token::End;
        }
        if (*m_pos != '<')
        {
            const Token token = CharData();
            if (token == Token::Text && m_open.empty())
            {
                continue; // blanks around the root element
            }
            return token;
        }
        if (m_pos + 1 >= m_end)
        {
            return Fail("Premature end of document.");
        }
        const char kind = m_pos[1];
        if (kind == '/')
        {
            return EndTag();
        }
        if (kind == '?' || kind == '!')
        {
            const Token token = Markup();
            // Only a CDATA section comes back from Markup as Text, and outside the root it is
            // refused even when blank.
            if (token == Token::Text && m_open.empty())
            {
                return Fail("Character data outside the root element.");
            }
            // Here End is Markup's sign for "nothing to report". It must not get out, as callers
            // take End for the end of the document.
            if (token == Token::End)
            {
                continue; // a comment or processing instruction
            }
            return token;
        }
        return StartTag();
    }
}

// Sets m_text to the raw run up to the next '<'. A comment or CDATA section splits an element's
// text into several tokens, so callers have to append. On a fault m_pos has not moved, and the
// line reported is that of the run's start.
XmlScan::Token XmlScan::CharData()
{
    const void* lt = std::memchr(m_pos, '<', static_cast<std::size_t>(m_end - m_pos));
    const char* stop = lt != nullptr ? static_cast<const char*>(lt) : m_end;
    m_text = std::string_view(m_pos, static_cast<std::size_t>(stop - m_pos));
    m_cdata = false;
    if (m_open.empty())
    {
        if (!std::all_of(m_text.begin(), m_text.end(), IsBlank))
        {
            return Fail("Character data outside the root element.");
        }
        m_pos = stop;
        return Token::Text;
    }
    if (!ReferencesValid(m_text))
    {
        return Fail("Invalid entity or character reference.");
    }
    if (m_text.find("]]>") != std::string_view::npos)
    {
        return Fail("Sequence ']]>' not allowed in content.");
    }
    m_pos = stop;
    return Token::Text;
}

XmlScan::Token XmlScan::Markup()
{
    const std::string_view rest(m_pos, static_cast<std::size_t>(m_end - m_pos));
    if (rest.starts_with("<?"))
    {
        // The search starts behind the opening, so that "<?>" does not close itself; the comment
        // search from 4 does the same for "<!-->".
        const std::size_t close = rest.find("?>", 2);
        if (close == std::string_view::npos)
        {
            return Fail("Unterminated processing instruction.");
        }
        m_pos += close + 2;
        return Token::End;
    }
    if (rest.starts_with("<!--"))
    {
        const std::size_t close = rest.find("-->", 4);
        if (close == std::string_view::npos)
        {
            return Fail("Unterminated comment.");
        }
        m_pos += close + 3;
        return Token::End;
    }
    if (rest.starts_with("<![CDATA["))
    {
        const std::size_t close = rest.find("]]>", 9);
        if (close == std::string_view::npos)
        {
            return Fail("Unterminated CDATA section.");
        }
        // In "<![CDATA[ab]]>" the close is at 11, so the view is 2 bytes from 9 and m_pos moves on
        // by 14.
        m_text = rest.substr(9, close - 9);
        m_cdata = true;
        m_pos += close + 3;
        return Token::Text;
    }
    if (rest.starts_with("<!DOCTYPE"))
    {
        // The declaration is not read, so no entity from it is ever expanded. Callers have to stop
        // at this token, as the rest of the input is dropped.
        m_pos = m_end;
        return Token::Dtd;
    }
    return Fail("Unexpected markup.");
}

XmlScan::Token XmlScan::StartTag()
{
    // A document has one root: once it is closed, another start tag is a fault.
    if (m_rootSeen && m_open.empty())
    {
        return Fail("Extra content at end of document.");
    }
    ++m_pos; // '<'
    std::string_view qualified;
    if (!ScanName(qualified))
    {
        return Fail("Invalid element name.");
    }
    const char* attributesStart = m_pos;
    for (;;)
    {
        const char* beforeBlanks = m_pos;
        SkipBlanks();
        if (m_pos >= m_end)
        {
            return Fail("Premature end of document.");
        }
        if (*m_pos == '>' || *m_pos == '/')
        {
            break;
        }
        // Refuses a="1"b="2", where nothing separates the two attributes.
        if (m_pos == beforeBlanks)
        {
            return Fail("Expected a blank before an attribute.");
        }
        std::string_view attribute;
        if (!ScanName(attribute))
        {
            return Fail("Invalid attribute name.");
        }
        SkipBlanks();
        if (m_pos >= m_end || *m_pos != '=')
        {
            return Fail("Expected '=' after an attribute name.");
        }
        ++m_pos;
        SkipBlanks();
        if (m_pos >= m_end || (*m_pos != '"' && *m_pos != '\''))
        {
            return Fail("Expected a quoted attribute value.");
        }
        const char quote = *m_pos++;
        // Only the same kind of quote ends the value, so the other kind may stand inside it.
        const void* close = std::memchr(m_pos, quote, static_cast<std::size_t>(m_end - m_pos));
        if (close == nullptr)
        {
            return Fail("Premature end of document.");
        }
        const std::string_view value(
            m_pos, static_cast<std::size_t>(static_cast<const char*>(close) - m_pos));
        if (value.find('<') != std::string_view::npos || !ReferencesValid(value))
        {
            return Fail("Invalid attribute value.");
        }
        m_pos = static_cast<const char*>(close) + 1;
    }
    // The attributes stay one raw stretch, already checked, which Attribute searches on request;
    // it lasts until the next start tag.
    m_attributes =
        std::string_view(attributesStart, static_cast<std::size_t>(m_pos - attributesStart));
    if (*m_pos == '/')
    {
        if (m_pos + 1 >= m_end || m_pos[1] != '>')
        {
            return Fail("Expected '>' after '/'.");
        }
        m_pos += 2;
        // The element still goes on m_open below, and the next call to Next takes it off, so
        // callers see a start and an end as for any other.
        m_pendingEnd = true;
    }
    else
    {
        ++m_pos;
    }
    // Tested before the push: 256 open elements are accepted and the next one inside them is
    // refused.
    if (m_open.size() >= kMaxDepth)
    {
        return Fail("Elements are nested too deeply.");
    }
    // The stack holds the name with its prefix, since the closing tag must repeat it exactly:
    // </si> does not close <x:si>.
    m_open.push_back(qualified);
    m_rootSeen = true;
    m_name = LocalName(qualified);
    return Token::StartElement;
}

XmlScan::Token XmlScan::EndTag()
{
    m_pos += 2; // "</"
    std::string_view qualified;
    if (!ScanName(qualified))
    {
        return Fail("Invalid element name.");
    }
    SkipBlanks();
    if (m_pos >= m_end || *m_pos != '>')
    {
        return Fail("Expected '>' to end a closing tag.");
    }
    if (m_open.empty() || m_open.back() != qualified)
    {
        return Fail("Opening and ending tag mismatch.");
    }
    ++m_pos;
    m_open.pop_back();
    m_name = LocalName(qualified);
    return Token::EndElement;
}

// Searches the last start tag. Unprefixed, the whole name must match; prefixed, any prefix will
// do, so "id" finds r:id. The first match wins. The return value tells a missing attribute from an
// empty one, as value is empty for both.
bool XmlScan::Attribute(std::string_view name, std::string& value, bool prefixed) const
{
    value.clear();
    std::string_view rest = m_attributes;
    for (;;)
    {
        std::size_t at = 0;
        while (at < rest.size() && IsBlank(rest[at]))
        {
            ++at;
        }
        // The search always starts outside a value, at the beginning or just behind a closing
        // quote, so this '=' belongs to a name and not to text within quotes.
        const std::size_t nameEnd = rest.find('=', at);
        if (nameEnd == std::string_view::npos)
        {
            return false;
        }
        std::string_view qualified = rest.substr(at, nameEnd - at);
        while (!qualified.empty() && IsBlank(qualified.back()))
        {
            qualified.remove_suffix(1);
        }
        std::size_t open = nameEnd + 1;
        while (open < rest.size() && rest[open] != '"' && rest[open] != '\'')
        {
            ++open;
        }
        if (open >= rest.size())
        {
            return false;
        }
        const std::size_t close = rest.find(rest[open], open + 1);
        if (close == std::string_view::npos)
        {
            return false;
        }
        const bool hasPrefix = qualified.find(':') != std::string_view::npos;
        // Namespace declarations are left out: xmlns:id would otherwise pass for a prefixed "id".
        const bool matches =
            prefixed ? hasPrefix && !qualified.starts_with("xmlns") && LocalName(qualified) == name
                     : qualified == name;
        if (matches)
        {
            Decode(rest.substr(open + 1, close - open - 1), value, true);
            return true;
        }
        rest = rest.substr(close + 1);
    }
}

// Adds the last Text token to what text already holds, so that the pieces of a split text join up.
void XmlScan::AppendText(std::string& text) const
{
    // References mean nothing in CDATA: "&amp;" stays five characters here, while Decode would
    // make it one.
    if (m_cdata)
    {
        // Taken as it is, but for its line ends.
        for (std::size_t i = 0; i < m_text.size(); ++i)
        {
            if (m_text[i] == '\r')
            {
                text += '\n';
                if (i + 1 < m_text.size() && m_text[i + 1] == '\n')
                {
                    ++i;
                }
                continue;
            }
            text += m_text[i];
        }
        return;
    }
    Decode(m_text, text, false);
}
