#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// One line of the communication log: a frame sent (">>"), a frame received ("<<") or the bytes of
// one serial read ("--"). A plain value: the engine builds it on the calling thread and hands a
// copy to the log list, which lives on the UI thread; nothing changes a line once it is listed.
struct XString
{
    // Colours, 32-bit ARGB.
    static constexpr std::uint32_t kDimGray = 0xFF696969;
    static constexpr std::uint32_t kOrange = 0xFFFFA500;     // "*"
    static constexpr std::uint32_t kLightBlue = 0xFFADD8E6;  // ">>"
    static constexpr std::uint32_t kLightGreen = 0xFF90EE90; // "<<"

    // The line's kind is [in] desc; Time is now and the colour follows the kind.
    explicit XString(const QString& desc);

    // Sets the kind's colour and the time (now).
    void Init();

    // Sets Text to [in] text and counts it: Count + 1, Bytes + its length, Time now, DeltaTime
    // = [in] deltaMs (the milliseconds since the previous update of any line, which the log keeps).
    void Update(const QString& text, double deltaMs);

    // The text of [in] count bytes of [in] bytes from [in] start (all of them when count is 0) as
    // upper-case hexadecimal pairs with blanks between them; empty when bytes is shorter than
    // start + count.
    static QString HexText(const QByteArray& bytes, qsizetype start = 0, qsizetype count = 0);

    QString ToString() const { return Text; }

    std::uint32_t Num = 0;
    QString Desc;
    QString Text;
    int Bytes = 0;
    int Count = 0;
    QDateTime Time;
    double DeltaTime = 0.0;
    std::uint32_t TextColor = kDimGray;
};
