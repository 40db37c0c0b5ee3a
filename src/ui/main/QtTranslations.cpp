/*
 * Loads the toolkit's Chinese texts and installs them for the whole application, or logs the
 * folder and returns null.
 */
#include "ui/main/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "core/Global.h"

QTranslator* InstallQtTranslations()
{
    // The tool speaks Chinese whatever the system's language, and so do the toolkit's dialogs.
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The file name is joined from its parts, as in qtbase_zh_CN. Installing is tried only after a
    // successful load, and either failure leads to the delete.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"), folder) ||
        !QCoreApplication::installTranslator(translator))
    {
        delete translator;
        Global::LogInfo(QStringLiteral("未找到Qt的中文翻译: ") + folder,
                        QStringLiteral("InstallQtTranslations"));
        return nullptr;
    }
    return translator;
}
