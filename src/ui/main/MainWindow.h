#pragma once

#include <QPointer>
#include <QThreadPool>
#include <QWidget>

#include <array>
#include <memory>

#include "device/ethercat/EthEmergencyStop.h"
#include "ui/main/PageFactory.h"

namespace Ui {
class MainWindow;
}

class Motor_Driver;
class QAbstractButton;
class QKeyEvent;
class StepTest;
class WinTemplate;

// The application's one main window: the drive's identity, status, warnings and faults, the row
// of tool buttons that open the tool pages (one window per button, shown again while open, built
// anew after it was closed), the buttons that follow the link the driver announces through
// OnCommunicate (1 CAN, 2 EtherCAT), the access lock for the service functions, the emergency
// stop (its button, and Escape in this window and in every tool window), its own title strip with
// minimise, maximise and close, and its placement. New tool windows open below the tool bar,
// fitted to the screen, so the stop stays in sight. Closing a tool window ends the tests its page
// runs; closing this window stops everything that runs, with the final resets, before the link
// closes.
//
// Threads: everything runs on the UI thread. The emergency stop's link work runs on the window's
// own pool (m_stopPool) and reports back through the UI thread's queue; the pool is drained
// before the driver is closed and before the window goes away.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    // The settings section of the window's placement.
    static inline const QString kSettingsSection = QStringLiteral("MainWindow");
    // Logged when a stop finds no step test in the control panel.
    static inline const QString kNoStepTestText =
        QStringLiteral("错误: 控制面板中没有分段测试，无法停止");
    // The stop's tooltip: the key reaches it from every window of the tool.
    static inline const QString kEStopToolTip =
        QStringLiteral("急停: 停止所有驱动器 (Esc 键, 主窗口和各工具窗口中均可)");
    // The floor of the window's minimum size; the layout raises it where it needs more.
    static constexpr int kMinWidth = 600;
    static constexpr int kMinHeight = 400;
    // The strip along the top edge that moves the window when dragged.
    static constexpr int kDragStripHeight = 30;
    // Width of the edges that resize the frameless window.
    static constexpr int kResizeEdge = 5;
    // Margin of boardMain while maximised.
    static constexpr int kMaximizedMargin = 5;
    // Pause before the CAN emergency stop, and after the driver is closed.
    static constexpr int kCanStopPauseMs = 100;
    static constexpr int kCloseWaitMs = 500;
    // The navigation handler of each tool page, in ToolPage order: the index of the reference.
    static constexpr int kToolWindowCount = kToolPageCount;

    // [in] driver: the engine; [in] factory: builds the pages and panels (the placeholders of
    // PageFactory when null). Both must outlive the window.
    explicit MainWindow(Motor_Driver& driver, PageFactory* factory = nullptr,
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    // ---- Handlers, named as the form names them ----
    void MON_OnCommunicate(int type);
    void ImageLog_DoubleTapped(Qt::KeyboardModifiers modifiers);
    void ButtonLogin_Click();
    void TextBox_KeyDown(int key);
    void ButtonWinSta_Click(QAbstractButton* sender);
    void ButtonEStop_Click();
    void WinOsc_Closed();
    void ButtonOTA_Click() { Navigate(ToolPage::Ota); }
    void ButtonComm_Click() { Navigate(ToolPage::Communication); }
    void ButtonParam_Click() { Navigate(ToolPage::UcServoParam); }
    void ButtonOsc_Click() { Navigate(ToolPage::UcOscView); }
    void ButtonMoveCon_Click() { Navigate(ToolPage::MotionControl); }
    void ButtonMotion_Click() { Navigate(ToolPage::MotionParameter); }
    void ButtonAngle_Click() { Navigate(ToolPage::Demarcate); }
    void ButtonCoder_Click() { Navigate(ToolPage::Coder); }
    void ButtonLog_Click() { Navigate(ToolPage::UcLogInfo); }
    void ButtonParamEth_Click() { Navigate(ToolPage::UcServoParamEth); }
    void ButtonFoeEth_Click() { Navigate(ToolPage::OtaEth); }
    void ButtonOtaUart_Click() { Navigate(ToolPage::OtaUart); }
    void ButtonMoveEth_Click() { Navigate(ToolPage::MotionControlEth); }
    void ButtonZeroEth_Click() { Navigate(ToolPage::DemarcateEth); }
    void ButtonZeroEth2_Click() { Navigate(ToolPage::DemarcateEth2); }

    // The window of a tool page while it is open, else null.
    WinTemplate* ToolWindow(ToolPage page) const;
    // The oscilloscope view last built (null before the first).
    QWidget* OscView() const { return m_oscView; }
    // The step-test model of the embedded control panel (built now if it was not yet); null when
    // the panel holds none.
    StepTest* StepModel();
    // Emergency stops whose link work has not ended yet.
    int EmergencyStopsRunning() const { return m_stopsRunning; }

signals:
    // Every link task of the last emergency stop has ended (right away when no link was up).
    void EmergencyStopDone();
    // The window has closed: placement saved, tool windows closed, the driver closed. main()
    // ends the run on it, as tool windows would otherwise keep the application alive.
    void Closed();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The platform's move-drag and resize-drag; tests override them to see the request.
    virtual void RequestSystemMove();
    virtual void RequestSystemResize(Qt::Edges edges);

private:
    struct ToolSlot
    {
        QPointer<WinTemplate> window;
        bool closed = false; // the window was closed: the next click builds a new one
    };

    void OnInitialized();
    void Init();
    void SetupPanels();
    // Builds [in] panel in the place of [in] formWidget (deleted), shown as the form widget was.
    QWidget* PlacePanel(QWidget* formWidget, MainPanel panel);
    // The panels that start hidden, built once: after the first paint, or at first use.
    void BuildHiddenPanels();
    void SetupChrome();
    void SetupConnections();
    void UpdateMinimumSize();
    void Navigate(ToolPage page);
    void MainWindow_Closing();
    void MainWindow_Closed();
    void SetCanServiceButtons(bool visible);
    void StopStepTest();
    // What the stop button and the quit both run: the generation raised first, every test,
    // stream, ramp and back-and-forth told to end, and the stop of each link that is up started on
    // the stop pool (EmergencyStopDone once all of it has ended).
    void EmergencyStop();
    // Opens a new tool window below the tool bar, fitted to the screen.
    void PlaceToolWindow(WinTemplate* window) const;
    void RunOnStopPool(std::function<void()> work);
    void ReportEthStopPending();
    void ReportEthStop(const EthEmergencyStop::Report& report);
    void StopTaskEnded();
    Qt::Edges EdgesAt(const QPoint& pos) const;

    std::unique_ptr<Ui::MainWindow> ui;
    Motor_Driver& m_driver;
    std::unique_ptr<PageFactory> m_ownFactory;
    PageFactory& m_factory;
    QWidget* m_ucInfo = nullptr;
    QWidget* m_ucErr = nullptr;
    QWidget* m_ucErrEth = nullptr;
    QWidget* m_ucPrmSvr = nullptr;
    QWidget* m_ucDevParm = nullptr;
    QWidget* m_ucDevCtrl = nullptr;
    bool m_hiddenPanelsBuilt = false;
    bool m_hiddenPanelsPosted = false;
    std::array<ToolSlot, kToolWindowCount> m_tools;
    QPointer<QWidget> m_oscView;
    QThreadPool m_stopPool;
    int m_stopsRunning = 0;
    bool m_closed = false;
};
