/*
 * Fills the lines of the communication log: a line's kind picks its colour, updates replace its
 * text while adding to its totals, and raw bytes become readable hexadecimal.
 */
#include "device/engine/XString.h"

XString::XString(const QString& desc) : Desc(desc)
{
    Init();
}

void XString::Init()
{
    Time = QDateTime::currentDateTime();
    if (Desc == QLatin1String("*"))
    {
        TextColor = kOrange;
    }
    else if (Desc == QLatin1String(">>"))
    {
        TextColor = kLightBlue;
    }
    else if (Desc == QLatin1String("<<"))
    {
        TextColor = kLightGreen;
    }
}

void XString::Update(const QString& text, double deltaMs)
{
    ++Count;
    Time = QDateTime::currentDateTime();
    DeltaTime = deltaMs;
    Text = text;
    Bytes += static_cast<int>(text.size());
}

QString XString::HexText(const QByteArray& bytes, qsizetype start, qsizetype count)
{
    if (start < 0 || count < 0 || bytes.size() < start + count)
    {
        return {};
    }
    // With 5 bytes, start 2 and count 0 this takes the remaining 3; start equal to the size gives
    // an empty text.
    const qsizetype n = count == 0 ? bytes.size() - start : count;
    return QString::fromLatin1(bytes.mid(start, n).toHex(' ').toUpper());
}
