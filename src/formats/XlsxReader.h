#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "formats/WorkbookCell.h"

// Reads the sheets of an xlsx workbook (a zip archive read with minizip from memory; its small
// XML parts with QXmlStreamReader, the sheets and the shared strings with XmlScan, which works on
// the bytes in place). The file is outside input: the file is at most kMaxFileBytes, each part is
// decompressed into memory up to kMaxPartBytes (nothing is extracted to disk), a sheet holds at
// most kMaxCells cells counting the empty ones before a cell, shared-string indices are checked,
// and a part with a DTD is refused (so no entity is ever expanded). Every failure is a false
// return with a clear Error(); nothing throws. Use on one thread.
class XlsxReader
{
public:
    static constexpr qint64 kMaxFileBytes = 128 * 1024 * 1024;
    static constexpr qint64 kMaxPartBytes = 64 * 1024 * 1024;
    static constexpr qint64 kMaxCells = 1'000'000;
    static constexpr int kMaxColumns = 16384;
    static constexpr int kMaxRows = 1'048'576;

    XlsxReader();
    ~XlsxReader();
    XlsxReader(const XlsxReader&) = delete;
    XlsxReader& operator=(const XlsxReader&) = delete;

    // Opens the workbook and reads its sheet list and shared strings. False for a file that is
    // not a workbook (missing, not a zip, no workbook part, broken XML).
    bool Open(const QString& path);
    // The same on bytes held in memory; `bytes` is copied.
    bool OpenData(const QByteArray& bytes);

    // Sheet names in workbook order.
    const QStringList& SheetNames() const { return m_sheetNames; }

    // Reads the sheet named exactly `name`: rows[0] is row 1, each row's cells from column A on,
    // with empty cells where the file has none. False with Error() on any fault.
    bool ReadSheet(const QString& name, std::vector<WorkbookRow>& rows);

    const QString& Error() const { return m_error; }

private:
    struct Archive;

    bool OpenArchive();
    bool ReadPart(const QString& name, QByteArray& out);
    bool ReadRelationships(const QString& part, QList<QPair<QString, QString>>& typeAndTarget,
                           QStringList* ids);
    bool ReadWorkbookPart(const QString& part);
    bool ReadSharedStrings(const QString& part);
    bool ParseSheet(const QString& part, const QByteArray& xml, std::vector<WorkbookRow>& rows);
    bool Fail(const QString& message);

    QByteArray m_bytes;             // the whole file; the archive reads from it
    std::unique_ptr<Archive> m_zip; // open while a workbook is open
    QStringList m_sheetNames;
    QStringList m_sheetParts; // zip entry of each sheet, same order as m_sheetNames
    QStringList m_sharedStrings;
    QString m_error;
};
