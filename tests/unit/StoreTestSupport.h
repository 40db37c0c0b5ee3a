#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <zip.h>

// A fresh temporary working directory for the test's lifetime: the store opens
// "Config/Vantriq.db" and appends "error.log" relative to it.
class TempWorkDir
{
public:
    TempWorkDir() : m_previous(QDir::currentPath())
    {
        EXPECT_TRUE(m_dir.isValid());
        EXPECT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    ~TempWorkDir() { QDir::setCurrent(m_previous); }
    QString Path(const QString& name) const { return m_dir.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Damages the last page of a database file (the leaf that holds the rows inserted last, when the
// table was filled last and in order), so that a full read of that table fails part way with
// "database disk image is malformed". The database must be closed.
inline bool DamageLastPage(const QString& path)
{
    QFile file(path);
    constexpr qint64 kPageBytes = 4096; // SQLite's default page size
    if (!file.open(QIODevice::ReadWrite) || file.size() < 3 * kPageBytes)
    {
        return false;
    }
    return file.seek(file.size() - kPageBytes) &&
           file.write(QByteArray(kPageBytes, '\xA5')) == kPageBytes;
}

// Writes a zip archive holding the given entries (name -> bytes), deflated (or stored with
// method 0).
inline bool WriteZip(const QString& path, const std::map<QString, QByteArray>& entries,
                     int method = Z_DEFLATED)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
    {
        return false;
    }
    bool ok = true;
    for (const auto& [name, bytes] : entries)
    {
        zip_fileinfo info{};
        ok = ok &&
             zipOpenNewFileInZip64(zip, name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0,
                                   nullptr, method, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
             zipWriteInFileInZip(zip, bytes.constData(), static_cast<unsigned>(bytes.size())) ==
                 ZIP_OK &&
             zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// The parts of a minimal workbook with the given sheets (name -> sheet XML body inside
// <sheetData>) and shared strings.
inline std::map<QString, QByteArray>
MinimalWorkbook(const std::vector<std::pair<QString, QByteArray>>& sheets,
                const QStringList& sharedStrings)
{
    std::map<QString, QByteArray> parts;
    parts[QStringLiteral("[Content_Types].xml")] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
    parts[QStringLiteral("_rels/.rels")] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
        "Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    QByteArray workbook = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
                          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                          "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "relationships\"><sheets>";
    QByteArray rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    int n = 0;
    for (const auto& [name, body] : sheets)
    {
        ++n;
        workbook += "<sheet name=\"" + name.toUtf8() + "\" sheetId=\"" + QByteArray::number(n) +
                    "\" r:id=\"rId" + QByteArray::number(n) + "\"/>";
        rels += "<Relationship Id=\"rId" + QByteArray::number(n) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                "worksheet\" Target=\"worksheets/sheet" +
                QByteArray::number(n) + ".xml\"/>";
        parts[QStringLiteral("xl/worksheets/sheet%1.xml").arg(n)] =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
            body + "</sheetData></worksheet>";
    }
    workbook += "</sheets></workbook>";
    rels += "<Relationship Id=\"rIdS\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
    QByteArray sst = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst "
                     "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (const QString& s : sharedStrings)
    {
        sst += "<si><t>" + s.toHtmlEscaped().toUtf8() + "</t></si>";
    }
    sst += "</sst>";
    parts[QStringLiteral("xl/workbook.xml")] = workbook;
    parts[QStringLiteral("xl/_rels/workbook.xml.rels")] = rels;
    parts[QStringLiteral("xl/sharedStrings.xml")] = sst;
    return parts;
}

// An interpreter that imports openpyxl: Debian's /usr/bin/python3 first (python3-openpyxl is
// installed for it), then the python3 first on PATH. Empty when none does.
inline QString FindOpenpyxlPython()
{
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")})
    {
        QProcess process;
        process.start(candidate, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
        if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
            process.exitCode() == 0)
        {
            return candidate;
        }
    }
    return {};
}

// Runs a python script with arguments; returns its standard output, or fails the test.
inline QByteArray RunPython(const QString& python, const QString& script, const QStringList& args)
{
    QProcess process;
    process.start(python, QStringList{QStringLiteral("-c"), script} + args);
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished) << "python did not finish";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

#define VANTRIQ_REQUIRE_OPENPYXL(python)                                                           \
    const QString python = FindOpenpyxlPython();                                                   \
    if (python.isEmpty())                                                                          \
    {                                                                                              \
        GTEST_SKIP() << "SKIPPED: no python3 with openpyxl (install python3-openpyxl); the "       \
                        "cross-check with openpyxl did not run";                                   \
    }
