#pragma once

#include <QString>

#include <cstddef>
#include <vector>

// The xlsx writer library prints number cells with 16 significant digits, which loses the last
// digit of a double that needs 17 to read back the same (0.30000000000000004). The writer notes
// such cells while it writes the sheets; ApplyNumberFixes then rewrites their values in the
// finished file with 17 digits. Everything else in the file stays as the library wrote it.
struct XlsxNumberFix
{
    std::size_t sheet = 0; // 0-based, in the order the sheets were added
    std::size_t row = 0;   // 0-based
    std::size_t column = 0;
    double value = 0;
};

// Whether the library's 16 digits would not read back as value (a finite double).
bool NeedsNumberFix(double value);

// Rewrites the noted cells of the workbook at file (written by the library, closed) in place.
// False with error when the file cannot be read or rewritten, or a noted cell is not found.
bool ApplyNumberFixes(const QString& file, const std::vector<XlsxNumberFix>& fixes, QString& error);
