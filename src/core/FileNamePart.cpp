/*
 * Filters a text in one pass, keeping the order of the remaining characters; the result can be
 * empty.
 */
#include "core/FileNamePart.h"

QString FileNamePart(const QString& text)
{
    QString part;
    part.reserve(text.size());
    for (const QChar c : text)
    {
        // Nothing takes a dropped character's place, so "a/b" and "ab" both give "ab".
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c.category() == QChar::Other_Control)
        {
            continue;
        }
        part += c;
    }
    return part;
}
