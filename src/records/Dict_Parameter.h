#pragma once

#include <QString>

#include <vector>

// One entry of the parameter dictionary that names device parameters. When the engine builds rows
// from the drive's own parameter list it copies Desc, Unit and Group into a row whose field is
// empty, from the entry whose Name equals the row's (exact, case-sensitive). Plain values: the
// store publishes the dictionary as an immutable list, so no entry changes after it is shared.
struct Dict_Parameter
{
    QString Name;
    QString Desc;
    QString Unit;
    QString Group;
};

using Dict_ParameterList = std::vector<Dict_Parameter>;
