#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A pull scanner over the bytes of one UTF-8 XML part, for the workbook's large parts (the
// sheets, the shared strings): it walks the bytes in place and hands out views into them, so a
// token costs no allocation; text and attribute values are decoded only when the caller asks.
//
// It checks what a reader of these parts relies on: tags nest and match, attributes are quoted,
// every entity and character reference is one of XML's own, one root element, nothing but
// markup and blanks around it. A document type declaration is reported as its own token, so the
// caller can refuse it (no entity is ever declared or expanded). Element and attribute names are
// matched by their local name: a namespace prefix is dropped.
class XmlScan
{
public:
    enum class Token
    {
        StartElement, // Name(), Attribute(); an empty element gives its EndElement next
        EndElement,   // Name()
        Text,         // AppendText(): character data or a CDATA section
        Dtd,          // a document type declaration
        End,          // the document ended well-formed
        Error,        // ErrorString(), LineNumber()
    };

    explicit XmlScan(const QByteArray& bytes);

    Token Next();

    // The local name of the element of the last start or end token.
    std::string_view Name() const { return m_name; }
    // The value of the last start element's attribute named [in] name (without a prefix),
    // decoded into [out] value; false (value empty) when the element has no such attribute.
    // With [in] prefixed, the attribute whose local name is [in] name behind a namespace prefix
    // (as "r:id").
    bool Attribute(std::string_view name, std::string& value, bool prefixed = false) const;
    // Appends the last text token, decoded (entities, line ends), to [out] text.
    void AppendText(std::string& text) const;

    const QString& ErrorString() const { return m_error; }
    // The line (from 1) at which the error was found.
    qint64 LineNumber() const;

private:
    Token Fail(const char* message);
    Token StartTag();
    Token EndTag();
    Token Markup();
    Token CharData();
    bool ScanName(std::string_view& name);
    void SkipBlanks();
    // Checks that every '&' in [in] raw starts a known reference.
    bool ReferencesValid(std::string_view raw) const;

    const char* m_begin;
    const char* m_pos;
    const char* m_end;
    std::vector<std::string_view> m_open; // qualified names of the open elements
    std::string_view m_name;              // local name of the last start or end tag
    std::string_view m_attributes;        // the raw attribute text of the last start tag
    std::string_view m_text;              // the raw text of the last text token
    bool m_cdata = false;                 // m_text is a CDATA section (taken as it is)
    bool m_pendingEnd = false;            // the last start tag was an empty element
    bool m_rootSeen = false;
    const char* m_errorAt = nullptr;
    QString m_error;
};
