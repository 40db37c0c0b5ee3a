// XlsxReader: the shared strings, read with XmlScan on the part's bytes in place, and the scan of
// one string item, which the sheet scanner uses for inline strings too.

#include <string>

#include "formats/XlsxReader.h"
#include "formats/XlsxReader_Shared.h"
#include "formats/XmlScan.h"

using xlsx_detail::ScanError;
using xlsx_detail::ScanStringItem;

namespace xlsx_detail {

// The caller has already taken the item's start tag, so depth starts at 1 and the loop ends with
// the tag that closes the item. Text is appended, not cleared first. EndElement means the item was
// read whole; any other token is the one that stopped it.
XmlScan::Token ScanStringItem(XmlScan& xml, std::string& text)
{
    int depth = 1;
    int phoneticDepth = 0;
    int textDepth = 0; // depth of the <t> being read, 0 outside one
    while (depth > 0)
    {
        const XmlScan::Token token = xml.Next();
        switch (token)
        {
        case XmlScan::Token::StartElement:
            ++depth;
            // Everything under an rPh is passed over: while the counter is above zero no <t> can
            // set textDepth.
            if (xml.Name() == "rPh")
            {
                ++phoneticDepth;
            }
            else if (xml.Name() == "t" && phoneticDepth == 0 && textDepth == 0)
            {
                // depth already counts this element: in <si><r><t> the <t> has depth 3, and only
                // text met at depth 3 is taken.
                textDepth = depth;
            }
            break;
        case XmlScan::Token::EndElement:
            // Compared before depth drops, since until then it still counts the element being
            // closed.
            if (depth == textDepth)
            {
                textDepth = 0;
            }
            else if (xml.Name() == "rPh")
            {
                --phoneticDepth;
            }
            --depth;
            break;
        case XmlScan::Token::Text:
            // Only the <t>'s own text: what its child elements hold is skipped.
            if (textDepth != 0 && depth == textDepth)
            {
                xml.AppendText(text);
            }
            break;
        default:
            return token;
        }
    }
    return XmlScan::Token::EndElement;
}

QString ScanError(const QString& part, const XmlScan& xml)
{
    return QStringLiteral("%1 is not valid XML (line %2): %3")
        .arg(part)
        .arg(xml.LineNumber())
        .arg(xml.ErrorString());
}

} // namespace xlsx_detail

bool XlsxReader::ReadSharedStrings(const QString& part)
{
    QByteArray bytes;
    if (!ReadPart(part, bytes))
    {
        return false;
    }
    // The scanner keeps pointers into bytes, so bytes must stay alive and unchanged until the loop
    // is done.
    XmlScan xml(bytes);
    std::string text;
    for (;;)
    {
        const XmlScan::Token token = xml.Next();
        if (token == XmlScan::Token::End)
        {
            return true;
        }
        if (token == XmlScan::Token::Dtd)
        {
            return Fail(QStringLiteral("%1 holds a document type declaration").arg(part));
        }
        if (token == XmlScan::Token::Error)
        {
            return Fail(ScanError(part, xml));
        }
        if (token == XmlScan::Token::StartElement && xml.Name() == "si")
        {
            text.clear();
            const XmlScan::Token last = ScanStringItem(xml, text);
            if (last == XmlScan::Token::Dtd)
            {
                return Fail(QStringLiteral("%1 holds a document type declaration").arg(part));
            }
            if (last == XmlScan::Token::Error || last == XmlScan::Token::End)
            {
                return Fail(ScanError(part, xml));
            }
            // Empty items are appended too: cells refer to shared strings by position, and
            // skipping one would shift all that follow.
            m_sharedStrings.append(
                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        }
    }
}
