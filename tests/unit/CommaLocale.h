#pragma once

#include <QLocale>

#include <clocale>
#include <locale>
#include <string>

// Switches the C, C++ and Qt locales to de_DE.UTF-8 (a decimal comma) for the life of the object
// and puts the previous ones back, also when the test fails half way. Active() is false, and
// nothing is switched, when the locale is not installed.
class CommaLocale
{
public:
    CommaLocale() : m_previousC(std::setlocale(LC_ALL, nullptr))
    {
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        {
            return;
        }
        m_active = true;
        m_previousCpp = std::locale::global(std::locale("de_DE.UTF-8"));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~CommaLocale()
    {
        if (m_active)
        {
            std::locale::global(m_previousCpp);
            std::setlocale(LC_ALL, m_previousC.c_str());
            QLocale::setDefault(m_previousQt);
        }
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool Active() const { return m_active; }

private:
    std::string m_previousC;
    QLocale m_previousQt;
    std::locale m_previousCpp;
    bool m_active = false;
};
