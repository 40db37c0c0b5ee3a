// The start-up benchmark's anchor: a plain Qt Widgets window of the tool's first size, with a
// label and a button, shown at once. It stays up until SIGTERM, as the tool does.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("plain window")));
    layout->addWidget(new QPushButton(QStringLiteral("OK")));
    window.resize(800, 480);
    window.show();
    return QApplication::exec();
}
