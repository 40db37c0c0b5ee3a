#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace Ui {
class UcLogInfo;
}

class CommLogModel;
class Motor_Driver;
struct XString;

// The log window's panel: the application log (tab "日志", Global::LogLines) and the driver's
// communication log (tab "通讯", LogList) on two tabs, the driver's two logging switches, clearing
// of the tab on view and saving of the communication log to the day's data log.
//
// UI thread only. Both lists belong to others and outlive the panel; their lines arrive on the UI
// thread through posted calls, so the save loop sees a list that does not change meanwhile. The
// switches follow the driver's LogDetail and LogCmdPack both ways; changes made on other threads
// arrive queued.
class UcLogInfo : public QWidget
{
    Q_OBJECT

public:
    // The tab selected at construction: "通讯".
    static constexpr int kStartTab = 1;
    // The data log's file-name suffix.
    static inline const QString kDataLogSuffix = QStringLiteral("_data");

    // [in] driver: the engine whose log and switches are shown.
    explicit UcLogInfo(Motor_Driver& driver, QWidget* parent = nullptr);
    ~UcLogInfo() override;

    // "清空": empties the log of the tab on view.
    void ButtonClear_Click();
    // "保存": appends the communication log to <log folder>/<AppName>_<yyyyMMdd>_data.log, one
    // line per log line, then an end line.
    void ButtonSave_Click();

    // One line of the data log without its CR LF: Desc, four blanks, Time as yyyy/M/d H:mm:ss
    // (whatever the locale), a blank, DeltaTime as its shortest round-trip text, five
    // blanks, Text.
    static QString DataLogLine(const XString& line);
    // The date and time as the data log writes them: yyyy/M/d H:mm:ss, whatever the locale.
    static QString GeneralDateTime(const QDateTime& time);

private:
    void SetupConnections();

    std::unique_ptr<Ui::UcLogInfo> ui;
    Motor_Driver& m_driver;
    CommLogModel* m_commModel;
};
