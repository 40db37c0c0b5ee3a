#pragma once

#include <QString>

// [in] text, such as a drive's model text, made safe as a part of a file name: path separators
// ("/", "\"), the drive colon and control characters are left out, so the text can neither
// lead the name into another folder nor carry a line break. Any thread.
QString FileNamePart(const QString& text);
