#pragma once

#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/ota/OtaImageFile.h"
#include "ui/tools/FilePicker.h"

class Motor_Driver;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// How a firmware page's progress bar looks. The value is the packet number the driver reports,
// unscaled; the shown range never has a maximum of 0 (a bar of range 0..0 animates as busy).
struct OtaBarLook
{
    static constexpr QRgb kGrey = 0xFF808080u;
    static constexpr QRgb kGreen = 0xFF008000u;
    static constexpr QRgb kRed = 0xFFFF0000u;

    int Maximum = 0;
    int Value = 0;
    bool Busy = false;
    // Unset: the theme's background.
    std::optional<QRgb> Background;
    QRgb Foreground = kGreen;

    void SetColours(QRgb background, QRgb foreground)
    {
        Background = background;
        Foreground = foreground;
    }
    // [in] busy false shows the range and value even while Busy is set (a hidden bar).
    void ApplyTo(QProgressBar& bar, bool busy) const;
};

// What the firmware pages share: the file choice, the progress bar (on the CAN and UART pages it
// follows the driver's OnOtaProgress), the status text and the run state of the two buttons.
//
// The page's state lives in members; the widgets only show it. Every change of that state is
// queued to the UI thread (Queue), also from the UI thread itself, so it shows once the running
// handler has returned and in the order queued. A hidden page (its tool window closed) keeps
// recording its state but touches no widget until it is shown again.
//
// Threads: UI thread only. OnOtaProgress is raised on the thread that runs the update; it is
// subscribed with the page as the context, so its handler runs here, queued, and never after the
// page is gone. The page never touches the driver in its destructor (the driver goes first at
// exit).
class OtaPage : public QWidget
{
    Q_OBJECT

public:
    static inline const QString kReadyText = QStringLiteral("请选择固件文件，然后点击 开始升级。");
    static inline const QString kNoImageText = QStringLiteral("请先选择固件文件再开始升级。");
    static inline const QString kRunningText = QStringLiteral("升级中...");
    static inline const QString kSuccessText = QStringLiteral("升级成功！");
    static inline const QString kFailureText = QStringLiteral("升级失败！");

    // The widgets the shared behaviour drives, from the derived page's form.
    struct Controls
    {
        QProgressBar* Progress;
        QLineEdit* FilePath;
        QPushButton* Browse;
        QPushButton* Start;
        QLabel* Info;
    };

    // ---- Handlers ----
    void ButtonBrowse_Click();
    // One OnOtaProgress: [in] progress is the record's OtaProgress.
    void MON_OnOtaProgress(int progress);

    // ---- State, as shown once the queued changes have run ----
    const OtaBarLook& BarLook() const { return m_bar; }
    const QString& InfoText() const { return m_info; }
    const OtaImageFile& Image() const { return m_image; }
    // Start to verdict: both buttons are disabled.
    bool Running() const { return m_running; }

protected:
    // [in] picker: the file dialog (null: the platform's).
    OtaPage(Motor_Driver& driver, FilePicker picker, QWidget* parent);

    // Call once, after setupUi: takes the form's widgets and, unless [in] followProgress is
    // false (a page whose bar does not count the CAN packets), subscribes to OnOtaProgress.
    void Attach(const Controls& controls, bool followProgress = true);
    // Queues [in] change of the page's state; the widgets show the state after it ran.
    void Queue(std::function<void()> change);
    // Shows the state now (when visible; else once the page is shown again).
    void ShowState();
    // The derived page's own widgets.
    virtual void ShowOwnState() {}

    // Start's first step: false (and the no-image text queued) without an image of one byte.
    bool BeginRun(bool busy);
    // The verdict: texts, colours ([in] recolourOnSuccess: the bar turns green again), buttons;
    // on success the bar is full.
    void EndRun(bool succeeded, bool recolourOnSuccess);
    void SetInfo(const QString& text) { m_info = text; }
    // Adds [in] line to the status text as the log pages do: a line feed, then the line.
    void AppendInfo(const QString& line) { m_info += QLatin1Char('\n') + line; }
    void SetPath(const QString& path) { m_path = path; }
    void SetRunning(bool running) { m_running = running; }
    OtaBarLook& Bar() { return m_bar; }

    // The file dialog's named filter; the .bin images by default.
    virtual QString PickerFilter() const { return OtaImageFile::kPickerFilter; }
    // What choosing the file at [in] path does: by default the image is read and the outcome
    // shown (the bar's range becomes its packet count).
    virtual void TakeFile(const QString& path);

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    Motor_Driver& m_driver;

private:
    FilePicker m_picker;
    Controls m_controls{};
    OtaImageFile m_image;
    OtaBarLook m_bar;
    QString m_info = kReadyText;
    QString m_path;
    bool m_running = false;
};
