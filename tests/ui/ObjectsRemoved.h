#pragma once

#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "drive/DriveSim.h"

// The simulated drive's parameter definitions without some of its SDO objects, as a drive of an
// older firmware that lacks them: the shipped definitions with those rows deleted, written as a
// ".sql" text into [in] dir (what `drivesim --params` takes). Empty when the file cannot be
// written.
inline std::string DefinitionsWithout(const QTemporaryDir& dir, std::initializer_list<int> indexes)
{
    std::ifstream in(drivesim::DefaultParamSource());
    std::stringstream text;
    text << in.rdbuf();
    std::string sql = text.str() + "\nDELETE FROM \"T_SdoParam\" WHERE \"Index\" IN (";
    bool first = true;
    for (const int index : indexes)
    {
        char code[16];
        std::snprintf(code, sizeof code, "'0x%04X'", index);
        sql += (first ? "" : ", ") + std::string(code);
        first = false;
    }
    sql += ");\n";
    const std::string path = QDir(dir.path()).filePath(QStringLiteral("drive.sql")).toStdString();
    std::ofstream out(path);
    out << sql;
    return out.good() ? path : std::string();
}
