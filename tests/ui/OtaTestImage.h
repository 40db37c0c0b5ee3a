#pragma once

#include <QByteArray>

// A firmware image whose bytes differ from packet to packet and within each packet.
inline QByteArray OtaTestImage(qsizetype size)
{
    QByteArray image(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
    {
        image[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);
    }
    return image;
}
