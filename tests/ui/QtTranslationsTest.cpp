#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include "ui/main/QtTranslations.h"

namespace {

bool HasHan(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.script() == QChar::Script_Han; });
}

// The toolkit's own file dialog, as the pages open it to choose a file or a place to save, once
// the start-up has installed the toolkit's translation: its buttons and captions are Chinese.
TEST(QtTranslationsTest, TheToolkitsFileDialogSpeaksChinese)
{
    const QString file = QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
                             .filePath(QStringLiteral("qtbase_zh_CN.qm"));
    // scripts/install-deps.sh installs them: a missing file is a missing install step.
    ASSERT_TRUE(QFileInfo::exists(file))
        << "the toolkit's translations are not installed: " << file.toStdString();
    QTranslator* translator = InstallQtTranslations();
    ASSERT_NE(translator, nullptr);
    for (const auto mode : {QFileDialog::AcceptOpen, QFileDialog::AcceptSave})
    {
        SCOPED_TRACE(mode == QFileDialog::AcceptOpen ? "open" : "save");
        QFileDialog dialog(nullptr, QStringLiteral("选择固件文件"), QDir::tempPath(),
                           QStringLiteral("EFW (*.efw)"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(mode);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        auto* box = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        const QList<QAbstractButton*> buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 2);
        for (QAbstractButton* button : buttons)
        {
            EXPECT_TRUE(HasHan(button->text())) << button->text().toStdString();
        }
        // "Look in", "File name", "Files of type".
        int captions = 0;
        for (QLabel* label : dialog.findChildren<QLabel*>())
        {
            if (label->isVisible() && !label->text().isEmpty())
            {
                EXPECT_TRUE(HasHan(label->text())) << label->text().toStdString();
                ++captions;
            }
        }
        EXPECT_GE(captions, 3);
        dialog.reject();
    }
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

} // namespace
