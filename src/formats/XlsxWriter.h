#pragma once

#include <QString>

#include <vector>

#include "formats/WorkbookCell.h"

// Writes sheets as an xlsx workbook. The workbook is written to a temporary file in the target's
// folder and only a complete file is renamed to the target, so a failed save never leaves a
// partial file nor touches an existing one.
class XlsxWriter
{
public:
    enum class Existing
    {
        Fail,   // an existing target is an error and stays as it is
        Replace // an existing target is replaced in one rename once the new file is complete
    };

    // Sheets in order; text cells longer than an xlsx cell can hold and non-finite numbers are
    // handled by the caller (a non-finite number is written as an empty cell). False with `error`
    // on any fault.
    static bool Save(const QString& path, const std::vector<WorkbookSheet>& sheets,
                     Existing existing, QString& error);
};
