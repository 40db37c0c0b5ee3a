#pragma once

#include <QString>

#include <vector>

#include "core/FileReplace.h"
#include "formats/WorkbookCell.h"

// Writes sheets as an xlsx workbook through FileReplace: only a complete file that reached the
// disk is renamed to the target, so a failed save never leaves a partial file nor touches an
// existing one, and the file gets the mode a plain new file would get.
class XlsxWriter
{
public:
    using Existing = FileReplace::Existing;

    // Sheets in order; text cells longer than an xlsx cell can hold and non-finite numbers are
    // handled by the caller (a non-finite number is written as an empty cell). False with `error`
    // on any fault.
    static bool Save(const QString& path, const std::vector<WorkbookSheet>& sheets,
                     Existing existing, QString& error);
};
