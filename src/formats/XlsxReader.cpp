// XlsxReader: the workbook's package: the relationships of a part, the workbook part with its
// sheet list and the part of each sheet, and ReadSheet, which finds a sheet's part by name and
// hands it to the sheet scanner. The zip container, the shared strings, the sheet scanner and the
// cell conversion have files of their own (XlsxReader_*.cpp).

#include "formats/XlsxReader.h"

#include <QDir>
#include <QFileInfo>
#include <QXmlStreamReader>

#include "formats/XlsxReader_Shared.h"

using xlsx_detail::ResolveTarget;

namespace {

// The relationship-id attribute ("r:id") by its local name, whatever namespace prefix it has.
QString RelationshipId(const QXmlStreamAttributes& attributes)
{
    for (const QXmlStreamAttribute& attribute : attributes)
    {
        if (attribute.name() == QLatin1String("id") && !attribute.namespaceUri().isEmpty())
        {
            return attribute.value().toString();
        }
    }
    return {};
}

QString RelsPartOf(const QString& part)
{
    const QFileInfo info(part);
    const QString folder =
        info.path() == QLatin1String(".") ? QString() : info.path() + QLatin1Char('/');
    return folder + QStringLiteral("_rels/") + info.fileName() + QStringLiteral(".rels");
}

QString XmlError(const QString& part, const QXmlStreamReader& xml)
{
    return QStringLiteral("%1 is not valid XML (line %2): %3")
        .arg(part)
        .arg(xml.lineNumber())
        .arg(xml.errorString());
}

// Refuses document type declarations: OOXML parts never have one, and without it no entity can
// be declared or expanded.
bool IsDtd(QXmlStreamReader::TokenType token)
{
    return token == QXmlStreamReader::DTD;
}

} // namespace

namespace xlsx_detail {

QString ResolveTarget(const QString& part, const QString& target)
{
    if (target.startsWith(QLatin1Char('/')))
    {
        return QDir::cleanPath(target.mid(1));
    }
    const QString folder = part.isEmpty() ? QString() : QFileInfo(part).path();
    const bool atRoot = folder.isEmpty() || folder == QLatin1String(".");
    return QDir::cleanPath(atRoot ? target : folder + QLatin1Char('/') + target);
}

} // namespace xlsx_detail

bool XlsxReader::Fail(const QString& message)
{
    m_error = message;
    return false;
}

bool XlsxReader::ReadRelationships(const QString& part,
                                   QList<QPair<QString, QString>>& typeAndTarget, QStringList* ids)
{
    QByteArray bytes;
    if (!ReadPart(part, bytes))
    {
        return false;
    }
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd())
    {
        const auto token = xml.readNext();
        if (IsDtd(token))
        {
            return Fail(QStringLiteral("%1 holds a document type declaration").arg(part));
        }
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Relationship"))
        {
            const QXmlStreamAttributes attributes = xml.attributes();
            typeAndTarget.append({attributes.value(QLatin1String("Type")).toString(),
                                  attributes.value(QLatin1String("Target")).toString()});
            if (ids != nullptr)
            {
                ids->append(attributes.value(QLatin1String("Id")).toString());
            }
        }
    }
    if (xml.hasError())
    {
        return Fail(XmlError(part, xml));
    }
    return true;
}

bool XlsxReader::ReadWorkbookPart(const QString& part)
{
    QByteArray bytes;
    if (!ReadPart(part, bytes))
    {
        return false;
    }
    QStringList sheetIds;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd())
    {
        const auto token = xml.readNext();
        if (IsDtd(token))
        {
            return Fail(QStringLiteral("%1 holds a document type declaration").arg(part));
        }
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("sheet"))
        {
            m_sheetNames.append(xml.attributes().value(QLatin1String("name")).toString());
            sheetIds.append(RelationshipId(xml.attributes()));
        }
    }
    if (xml.hasError())
    {
        return Fail(XmlError(part, xml));
    }

    QList<QPair<QString, QString>> rels;
    QStringList relIds;
    const QString relsPart = RelsPartOf(part);
    if (!ReadRelationships(relsPart, rels, &relIds))
    {
        return false;
    }
    for (const QString& id : sheetIds)
    {
        const qsizetype at = relIds.indexOf(id);
        // A sheet without a relationship is kept in the list; reading it fails clearly.
        m_sheetParts.append(at < 0 || id.isEmpty() ? QString()
                                                   : ResolveTarget(part, rels[at].second));
    }
    for (const auto& [type, target] : rels)
    {
        if (type.endsWith(QLatin1String("/sharedStrings")))
        {
            return ReadSharedStrings(ResolveTarget(part, target));
        }
    }
    return true;
}

bool XlsxReader::ReadSheet(const QString& name, std::vector<WorkbookRow>& rows)
{
    rows.clear();
    m_error.clear();
    if (!m_zip)
    {
        return Fail(QStringLiteral("no workbook is open"));
    }
    const qsizetype at = m_sheetNames.indexOf(name);
    if (at < 0)
    {
        return Fail(QStringLiteral("the workbook has no sheet named \"%1\"").arg(name));
    }
    const QString part = m_sheetParts[at];
    if (part.isEmpty())
    {
        return Fail(QStringLiteral("sheet \"%1\" has no part in the workbook").arg(name));
    }
    QByteArray bytes;
    if (!ReadPart(part, bytes))
    {
        return false;
    }
    if (!ParseSheet(part, bytes, rows))
    {
        rows.clear();
        return false;
    }
    return true;
}
