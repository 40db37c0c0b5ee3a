#include "ui/main/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "core/AccessCode.h"
#include "core/App.h"
#include "core/Global.h"
#include "core/Handover.h"
#include "core/WindowPlacement.h"
#include "device/engine/CspTestRun.h"
#include "device/engine/Motor_Driver.h"
#include "device/engine/StepTestRun.h"
#include "records/StepTest.h"
#include "ui/binding/Binding.h"
#include "ui/main/FlowLayout.h"
#include "ui/main/MainArt.h"
#include "ui/ota/OtaEth.h"
#include "ui/styles/GlyphMap.h"
#include "ui/styles/SymbolButton.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/Toast.h"
#include "ui/tools/WindowPosition.h"
#include "ui_MainWindow.h"

namespace {
const QString kTitle = QStringLiteral("Vantriq ");
const QString kEStopSource = QStringLiteral("ButtonEStop_Click");
constexpr char32_t kGlyphLogin = 0xE7EE;
constexpr char32_t kGlyphOta = 0xE78B;
constexpr char32_t kGlyphMinimize = 0xE921;
constexpr char32_t kGlyphMaximize = 0xE922;
constexpr char32_t kGlyphRestore = 0xE923;
constexpr char32_t kGlyphClose = 0xE947;
constexpr int kChromeGlyphPx = 14;
constexpr int kEStopIconPx = 24;
constexpr int kLinkCan = 1;
constexpr int kLinkEthercat = 2;
const QColor kTitleGreen(0xAD, 0xFF, 0x2F);
const QString kDebugOnStyle = QStringLiteral("color: #FFFF00; font-size: 12px;");
const QString kDebugOffStyle = QStringLiteral("color: #808080; font-size: 12px;");

Qt::WindowStates PlainState(Qt::WindowStates states)
{
    return states & ~Qt::WindowActive;
}
} // namespace

MainWindow::MainWindow(Motor_Driver& driver, PageFactory* factory, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), ui(std::make_unique<Ui::MainWindow>()),
      m_driver(driver),
      m_ownFactory(factory != nullptr ? nullptr : std::make_unique<PageFactory>()),
      m_factory(factory != nullptr ? *factory : *m_ownFactory)
{
    // Two at most: one link task per link.
    m_stopPool.setMaxThreadCount(2);
    ui->setupUi(this);
    SetupPanels();
    SetupChrome();
    UpdateMinimumSize();
    OnInitialized();
    setWindowTitle(kTitle + App::Version());
    Global::LogInfo(App::AppName() + QLatin1Char(' ') + App::Version(), QStringLiteral(".ctor"));
    SetupConnections();
    Init();
}

MainWindow::~MainWindow()
{
    // The stop tasks post back to this window: none may outlive it.
    WaitForPool(m_stopPool);
}

void MainWindow::OnInitialized()
{
    WindowPosition(this, kSettingsSection, kWindowPositionRead);
}

void MainWindow::SetupPanels()
{
    m_ucInfo = PlacePanel(ui->ucInfo, MainPanel::UcDevInfo);
    m_ucErr = PlacePanel(ui->ucErr, MainPanel::UcDevError);
    m_ucErrEth = PlacePanel(ui->ucErrEth, MainPanel::UcDevErrorEth);
    ui->ucInfo = ui->ucErr = ui->ucErrEth = nullptr;
    // The panels that start hidden are built once the window has painted (BuildHiddenPanels):
    // they took more than a third of the start-up, and nobody sees them before then. Their
    // form widgets keep their places meanwhile, hidden like the panels they stand for.
    ui->ucPrmSvr->hide();
    ui->ucDevParm->hide();
    // The control area lies over the device tabs in the same cell of the body. It is there only
    // while its panel is: an empty area would still take the pointer and the wheel from every
    // control of the tabs beneath it.
    ui->gridCtrl->setVisible(!ui->scvCtrl->isHidden());
    ui->scvCtrl->installEventFilter(this);
}

QWidget* MainWindow::PlacePanel(QWidget* formWidget, MainPanel panel)
{
    // The form holds empty widgets under the panels' names; the factory's panels take their
    // places and names. Each is built in the parent it stays in: one reparented after it is
    // built has its whole tree polished by the style sheet a second time.
    QWidget* made = m_factory.MakePanel(panel, m_driver, formWidget->parentWidget());
    made->setObjectName(formWidget->objectName());
    const bool shown = !formWidget->isHidden();
    // The layout takes the panel into the form widget's place before it is shown.
    delete formWidget->parentWidget()->layout()->replaceWidget(formWidget, made);
    delete formWidget;
    made->setVisible(shown);
    return made;
}

void MainWindow::BuildHiddenPanels()
{
    if (m_hiddenPanelsBuilt)
    {
        return;
    }
    m_hiddenPanelsBuilt = true;
    m_ucPrmSvr = PlacePanel(ui->ucPrmSvr, MainPanel::UcServoParam);
    m_ucPrmSvr->setAttribute(Qt::WA_TranslucentBackground);
    m_ucDevParm = PlacePanel(ui->ucDevParm, MainPanel::UcDevParm);
    m_ucDevCtrl = PlacePanel(ui->ucDevCtrl, MainPanel::UcDevControl);
    ui->ucPrmSvr = ui->ucDevParm = ui->ucDevCtrl = nullptr;
}

void MainWindow::SetupChrome()
{
    setWindowIcon(MainArt::AppIcon());
    ui->imgLogo->setPixmap(
        MainArt::Logo(ui->imgLogo->minimumWidth(), ui->imgLogo->minimumHeight()));
    ui->imgLogo->installEventFilter(this);
    ui->btnLogin->SetSymbol(kGlyphLogin);
    ui->btnLogin->SetForeground(kTitleGreen);
    ui->otaButton->SetSymbol(kGlyphOta);
    ui->otaButton->SetForeground(kTitleGreen);
    const QFont glyphFont = Theme::Font(QStringLiteral("FontSegoeMDL2"), kChromeGlyphPx);
    for (auto [button, glyph] :
         {std::pair{ui->btnWinMin, kGlyphMinimize}, std::pair{ui->btnWinMax, kGlyphMaximize},
          std::pair{ui->btnWinClose, kGlyphClose}})
    {
        button->setFont(glyphFont);
        button->setText(GlyphMap::Glyph(glyph));
    }
    ui->btnEStop->setIcon(QIcon(MainArt::EStop(kEStopIconPx)));
    ui->btnEStop->setToolTip(kEStopToolTip);
    // The tool buttons wrap into further rows where the window is too narrow for one; the stop
    // stands apart from them, so no width and no set of shown buttons can cover or cut it.
    FlowLayout::Replace(ui->pnlToolButtons);
    // The edges resize the frameless window; the cursor shows where.
    setMouseTracking(true);
    ui->boardMain->setMouseTracking(true);
    ui->boardMain->installEventFilter(this);
    ui->passwordBox->installEventFilter(this);
}

void MainWindow::UpdateMinimumSize()
{
    // At least the floor, and never less than the layout needs: an explicit minimum alone would
    // keep the layout from enforcing its own (a shown password box, a wrapped tool bar).
    QLayout* root = layout();
    root->activate();
    const int width = std::max(kMinWidth, root->totalMinimumSize().width());
    const int height =
        std::max(kMinHeight, root->hasHeightForWidth() ? root->totalMinimumHeightForWidth(width)
                                                       : root->totalMinimumSize().height());
    if (minimumSize() != QSize(width, height))
    {
        setMinimumSize(width, height);
    }
}

bool MainWindow::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The layout has taken the request in by now (shown or hidden buttons, the password box).
    if (event->type() == QEvent::LayoutRequest)
    {
        UpdateMinimumSize();
    }
    return handled;
}

void MainWindow::SetupConnections()
{
    connect(ui->btnLogin, &QAbstractButton::clicked, this, &MainWindow::ButtonLogin_Click);
    connect(ui->otaButton, &QAbstractButton::clicked, this, &MainWindow::ButtonOTA_Click);
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(ui->btnWinMin),
                                    static_cast<QAbstractButton*>(ui->btnWinMax),
                                    static_cast<QAbstractButton*>(ui->btnWinClose)})
    {
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { ButtonWinSta_Click(button); });
    }
    connect(ui->btnComm, &QPushButton::clicked, this, &MainWindow::ButtonComm_Click);
    connect(ui->btnMotorParamEth, &QPushButton::clicked, this, &MainWindow::ButtonParam_Click);
    connect(ui->btnOsc, &QPushButton::clicked, this, &MainWindow::ButtonOsc_Click);
    connect(ui->btnMoveCon, &QPushButton::clicked, this, &MainWindow::ButtonMoveCon_Click);
    connect(ui->btnMotorParam, &QPushButton::clicked, this, &MainWindow::ButtonMotion_Click);
    connect(ui->btnAngle, &QPushButton::clicked, this, &MainWindow::ButtonAngle_Click);
    connect(ui->btnCoder, &QPushButton::clicked, this, &MainWindow::ButtonCoder_Click);
    connect(ui->btnLog, &QPushButton::clicked, this, &MainWindow::ButtonLog_Click);
    connect(ui->btnParamEth, &QPushButton::clicked, this, &MainWindow::ButtonParamEth_Click);
    connect(ui->btnFoeEth, &QPushButton::clicked, this, &MainWindow::ButtonFoeEth_Click);
    connect(ui->btnMoveEth, &QPushButton::clicked, this, &MainWindow::ButtonMoveEth_Click);
    connect(ui->btnZeroEth, &QPushButton::clicked, this, &MainWindow::ButtonZeroEth_Click);
    connect(ui->btnZeroEth2, &QPushButton::clicked, this, &MainWindow::ButtonZeroEth2_Click);
    connect(ui->btnOtaUart, &QPushButton::clicked, this, &MainWindow::ButtonOtaUart_Click);
    connect(ui->btnEStop, &QPushButton::clicked, this, &MainWindow::ButtonEStop_Click);
    // Raised on the UI thread (the connection page, Init), so the layout changes at once.
    m_driver.OnCommunicate.Add(this, [this](int type) { MON_OnCommunicate(type); });
}

void MainWindow::Init()
{
    // The window itself subscribes, so it takes the EtherCAT layout here.
    if (m_driver.OnCommunicate.HasSubscribers())
    {
        m_driver.OnCommunicate.Raise(kLinkEthercat);
    }
    ui->txbAppVer->setText(App::Version());
    ui->tabFunc->tabBar()->hide();
    ui->tabFunc->setCurrentIndex(0);
    m_driver.ParamManager().OpenSQLite(QString());
    m_driver.ParamManagerEth().OpenSQLiteFunParam_eth(QString());
    // A damaged database loads in part: the user learns why the tables are short.
    const QStringList databaseErrors =
        m_driver.ParamManager().LoadErrors() + m_driver.ParamManagerEth().LoadErrors();
    if (!databaseErrors.isEmpty())
    {
        Global::ShowNotify(this, QStringLiteral("参数数据库"),
                           databaseErrors.join(QLatin1Char('\n')), NotificationType::Error);
    }
    Binding::Follow<std::optional<QString>>(
        ui->txbLogCount, Binding::From(&m_driver, VANTRIQ_PROPERTY(Motor_Driver, LogInfo)),
        [label = ui->txbLogCount](const std::optional<std::optional<QString>>& text) {
            label->setText(text && *text ? **text : QString());
        });
    m_driver.set_ConnectType(kLinkEthercat);
    m_factory.InitPanel(MainPanel::UcDevError, m_ucErr);
    m_factory.InitPanel(MainPanel::UcDevErrorEth, m_ucErrEth);
}

void MainWindow::MON_OnCommunicate(int type)
{
    const auto setShown = [](std::initializer_list<QWidget*> widgets, bool shown) {
        for (QWidget* w : widgets)
        {
            w->setVisible(shown);
        }
    };
    if (type == kLinkCan)
    {
        setShown({ui->btnParamEth, ui->btnMoveEth, ui->btnZeroEth, ui->btnFoeEth, ui->btnZeroEth2,
                  m_ucErrEth},
                 false);
        setShown({ui->btnMoveCon, ui->btnOsc, ui->btnMotorParamEth, m_ucErr, ui->btnLogin}, true);
    }
    else if (type == kLinkEthercat)
    {
        setShown({ui->btnParamEth, ui->btnMoveEth, ui->btnZeroEth, m_ucErrEth}, true);
        setShown({ui->btnMoveCon, ui->btnOsc, ui->btnMotorParamEth, m_ucErr, ui->otaButton,
                  ui->btnMotorParam, ui->btnAngle, ui->btnCoder, ui->btnLog, ui->passwordBox},
                 false);
    }
}

void MainWindow::SetCanServiceButtons(bool visible)
{
    for (QWidget* w :
         {static_cast<QWidget*>(ui->otaButton), static_cast<QWidget*>(ui->btnMotorParam),
          static_cast<QWidget*>(ui->btnAngle), static_cast<QWidget*>(ui->btnCoder),
          static_cast<QWidget*>(ui->btnLog)})
    {
        w->setVisible(visible);
    }
}

void MainWindow::ButtonLogin_Click()
{
    if (ui->passwordBox->isHidden() && ui->otaButton->isHidden())
    {
        ui->passwordBox->show();
        ui->passwordBox->setFocus();
        return;
    }
    ui->passwordBox->hide();
    SetCanServiceButtons(false);
}

void MainWindow::TextBox_KeyDown(int key)
{
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
    {
        return;
    }
    const int type = m_driver.ConnectType();
    if (type != kLinkCan && type != kLinkEthercat)
    {
        return;
    }
    // The typed text is compared exactly and never logged.
    const bool right = AccessCode::Matches(ui->passwordBox->text());
    if (type == kLinkCan)
    {
        if (right)
        {
            ui->passwordBox->clear();
        }
        SetCanServiceButtons(right);
        ui->passwordBox->hide();
        return;
    }
    ui->btnFoeEth->setVisible(right);
    ui->btnZeroEth2->setVisible(right);
    ui->btnOtaUart->setVisible(right);
    m_driver.ServiceUnlocked.store(right);
}

void MainWindow::ImageLog_DoubleTapped(Qt::KeyboardModifiers modifiers)
{
    if (modifiers != Qt::ControlModifier)
    {
        return;
    }
    const bool on = !Global::IsDebug();
    Global::SetIsDebug(on);
    ui->txbAppVer->setStyleSheet(on ? kDebugOnStyle : kDebugOffStyle);
}

void MainWindow::ButtonWinSta_Click(QAbstractButton* sender)
{
    if (sender == ui->btnWinClose)
    {
        close();
    }
    else if (sender == ui->btnWinMin)
    {
        showMinimized();
    }
    else if (sender == ui->btnWinMax)
    {
        if (PlainState(windowState()) == Qt::WindowMaximized)
        {
            showNormal();
        }
        else
        {
            showMaximized();
        }
    }
}

void MainWindow::StopStepTest()
{
    // Every step test of the process, whichever window hosts it.
    StepTestRun::StopAll();
    if (!m_hiddenPanelsBuilt)
    {
        // The control panel is not built yet, so no step test of it can have started; building
        // it here would only make the stop later.
        return;
    }
    StepTest* model = StepModel();
    if (model == nullptr)
    {
        // Said aloud: a stop that reaches no step test must not look as if it had stopped one.
        Global::LogInfo(kNoStepTestText, QStringLiteral("StopStepTest"));
        return;
    }
    model->set_Start(false);
}

StepTest* MainWindow::StepModel()
{
    BuildHiddenPanels();
    return m_factory.StepModel(m_ucDevCtrl);
}

void MainWindow::ButtonEStop_Click()
{
    EmergencyStop();
}

void MainWindow::EmergencyStop()
{
    // First of all: every operation asked for before this click writes nothing more, and every
    // pause or wait of one ends now.
    m_driver.RaiseStop();
    StopStepTest();
    // The EtherCAT ramp and back-and-forth end too, so none resumes at the next enable.
    m_driver.EthMotionControl().StopMotion();
    // Every link that is up is stopped, whatever ConnectType says: the connection page sets
    // EtherCAT when it is built while the CAN port stays open. A slave that was up since the last
    // shutdown is stopped even when the watch or a switch to CAN says the link is down.
    const bool canUp = m_driver.IsOpen();
    const bool ethUp = m_driver.EthConnected.load() || m_driver.EthStopOwed.load();
    // The curve-following stream holds the send thread: switched off first, the rest of the
    // curve is dropped and the resets go out next.
    m_driver.FastMode.store(false);
    // A curve-following run still preparing its stream must not start it after the stop.
    CspTestRun::StopAll();
    if (!canUp && !ethUp)
    {
        emit EmergencyStopDone();
        return;
    }
    if (ethUp)
    {
        RunOnStopPool([this] {
            const EthEmergencyStop::Report report =
                EthEmergencyStop::Run(m_driver.EthLock, m_driver.EthAbortRequests, [this] {
                    PostQueued(this, [this] { ReportEthStopPending(); });
                });
            if (report.AllWritten() && !m_driver.EthConnected.load())
            {
                // Slave 1 is shut down and no link stands: nothing is owed until one comes up.
                m_driver.EthStopOwed.store(false);
            }
            PostQueued(this, [this, report] { ReportEthStop(report); });
        });
    }
    if (canUp)
    {
        // The pause stays before the CAN stop, but on the stop's own thread: the UI thread is
        // never held while a stop is on its way.
        RunOnStopPool([this] {
            QThread::msleep(kCanStopPauseMs);
            m_driver.EmergencyStop();
        });
    }
}

void MainWindow::RunOnStopPool(std::function<void()> work)
{
    ++m_stopsRunning;
    StartOnPool(m_stopPool, [this, work = std::move(work)] {
        work();
        // Queued: the count and the signal belong to the UI thread.
        PostQueued(this, [this] { StopTaskEnded(); });
    });
}

void MainWindow::StopTaskEnded()
{
    if (--m_stopsRunning == 0)
    {
        emit EmergencyStopDone();
    }
}

void MainWindow::ReportEthStopPending()
{
    const QString text = QStringLiteral("急停等待中: EtherCAT总线忙, 总线空出后立即发出急停指令");
    Global::LogInfo(text, kEStopSource);
    ShowNotify(this, QStringLiteral("急停"), text, NotificationType::Warning);
}

void MainWindow::ReportEthStop(const EthEmergencyStop::Report& report)
{
    QStringList failed;
    for (const EthEmergencyStop::Write& w : report.Writes)
    {
        if (w.Result <= 0)
        {
            failed << QStringLiteral("0x%1=%2 (结果 %3)")
                          .arg(QString::number(w.Index, 16).toUpper(), 4, QLatin1Char('0'))
                          .arg(w.Value)
                          .arg(w.Result);
        }
    }
    if (failed.isEmpty())
    {
        // A stop that went out at once needs no word; one that waited was announced as pending.
        if (report.Pending)
        {
            const QString text = QStringLiteral("急停已发出: 从站%1").arg(EthEmergencyStop::kSlave);
            Global::LogInfo(text, kEStopSource);
            ShowNotify(this, QStringLiteral("急停"), text, NotificationType::Success);
        }
        return;
    }
    const QString text = QStringLiteral("急停写入失败: 从站%1 ").arg(EthEmergencyStop::kSlave) +
                         failed.join(QStringLiteral(", "));
    Global::LogInfo(text, kEStopSource);
    ShowNotify(this, QStringLiteral("急停"), text, NotificationType::Error);
}

void MainWindow::Navigate(ToolPage page)
{
    const ToolPageInfo& info = PageFactory::InfoOf(page);
    ToolSlot& slot = m_tools[static_cast<size_t>(page)];
    if (!slot.window || slot.closed)
    {
        // A closed window stays alive, hidden, until exit: its page's subscriptions and loops
        // go on as a closed panel's must. The new window gets a new page.
        QWidget* panel = m_factory.MakePage(page, m_driver);
        auto* window =
            new WinTemplate(panel, QString::fromUtf8(info.Title), info.Width, info.Height, this);
        slot.window = window;
        slot.closed = false;
        PlaceToolWindow(window);
        // Escape in the tool window is the stop, as in the main window.
        connect(window, &WinTemplate::StopKeyPressed, this, &MainWindow::ButtonEStop_Click);
        const auto index = static_cast<size_t>(page);
        connect(window, &QDialog::finished, this, [this, index, window, panel] {
            if (m_tools[index].window == window)
            {
                m_tools[index].closed = true;
            }
            // A page's tests end with its window, at once and with their resets: nobody could
            // stop them any more, and a reopened window could start another on the same drive.
            if (StepTest* own = m_factory.StepModel(panel))
            {
                own->set_Start(false);
            }
            m_factory.StopTests(panel);
        });
        if (page == ToolPage::UcOscView)
        {
            m_oscView = panel;
            connect(window, &QDialog::finished, this, &MainWindow::WinOsc_Closed);
        }
    }
    WinTemplate* window = slot.window;
    window->showNormal();
    if (info.Fixed)
    {
        window->setFixedSize(window->size());
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::PlaceToolWindow(WinTemplate* window) const
{
    const QScreen* screen = this->screen();
    if (screen == nullptr)
    {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr)
    {
        return;
    }
    layout()->activate();
    window->layout()->activate();
    // The buttons of the tool bar as they stand, the stop among them (the bar itself may be laid
    // out taller than its buttons for a moment while the window settles).
    QRect bar(ui->btnEStop->mapToGlobal(QPoint(0, 0)), ui->btnEStop->size());
    for (const QAbstractButton* button : ui->pnlTools->findChildren<QAbstractButton*>())
    {
        if (button->isVisibleTo(this))
        {
            bar |= QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
        }
    }
    // The frame is known once the platform window exists (not on every platform before it is
    // shown): at least a title bar's height is kept free above the window.
    window->winId();
    QMargins frame =
        window->windowHandle() != nullptr ? window->windowHandle()->frameMargins() : QMargins();
    frame.setTop(std::max(frame.top(), window->style()->pixelMetric(QStyle::PM_TitleBarHeight)));
    const QSize minimum = window->minimumSizeHint().expandedTo(window->minimumSize());
    window->setGeometry(WindowPlacement::ToolWindowGeometry(
        window->size(), minimum, frameGeometry(), bar, screen->availableGeometry(), frame));
}

WinTemplate* MainWindow::ToolWindow(ToolPage page) const
{
    const ToolSlot& slot = m_tools[static_cast<size_t>(page)];
    return slot.closed ? nullptr : slot.window.data();
}

void MainWindow::WinOsc_Closed()
{
    if (m_driver.IsTrace())
    {
        m_driver.TraceStop();
    }
}

void MainWindow::changeEvent(QEvent* event)
{
    // Driven by the state change, not by moves: some platforms report no moves at all.
    if (event->type() == QEvent::WindowStateChange)
    {
        const Qt::WindowStates state = PlainState(windowState());
        if (state == Qt::WindowMaximized)
        {
            ui->btnWinMax->setText(GlyphMap::Glyph(kGlyphRestore));
            layout()->setContentsMargins(kMaximizedMargin, kMaximizedMargin, kMaximizedMargin,
                                         kMaximizedMargin);
        }
        else if (state == Qt::WindowNoState)
        {
            ui->btnWinMax->setText(GlyphMap::Glyph(kGlyphMaximize));
            layout()->setContentsMargins(0, 0, 0, 0);
        }
    }
    QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closed)
    {
        event->accept();
        return;
    }
    MainWindow_Closing();
    QWidget::closeEvent(event);
    if (event->isAccepted())
    {
        MainWindow_Closed();
    }
}

void MainWindow::MainWindow_Closing()
{
    WindowPosition(this, kSettingsSection, kWindowPositionWrite);
}

void MainWindow::MainWindow_Closed()
{
    m_closed = true;
    // Quitting stops the drives as the stop button does, and everything that runs sends its
    // final resets and stops before the port closes: the generation first, then the stop of
    // each link that is up, which must have gone out before the runs are joined.
    EmergencyStop();
    // A firmware run ends after the download under way (the library cannot break one off) and
    // starts no other; it then gives the bus to the stop, which is waited for next.
    OtaEth::StopAndJoinAll();
    WaitForPool(m_stopPool);
    StepTestRun::StopAndJoinAll();
    CspTestRun::StopAndJoinAll();
    m_driver.EthMotionControl().Stop();
    for (ToolSlot& slot : m_tools)
    {
        if (slot.window && !slot.closed)
        {
            slot.window->close();
        }
    }
    m_driver.Close();
    QThread::msleep(kCloseWaitMs);
    emit Closed();
}

Qt::Edges MainWindow::EdgesAt(const QPoint& pos) const
{
    if (PlainState(windowState()) != Qt::WindowNoState)
    {
        return {};
    }
    Qt::Edges edges;
    if (pos.x() < kResizeEdge)
    {
        edges |= Qt::LeftEdge;
    }
    if (pos.x() >= width() - kResizeEdge)
    {
        edges |= Qt::RightEdge;
    }
    if (pos.y() < kResizeEdge)
    {
        edges |= Qt::TopEdge;
    }
    if (pos.y() >= height() - kResizeEdge)
    {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
    {
        const QPoint pos = event->position().toPoint();
        if (const Qt::Edges edges = EdgesAt(pos))
        {
            RequestSystemResize(edges);
            event->accept();
            return;
        }
        if (event->position().y() < kDragStripHeight)
        {
            RequestSystemMove();
            event->accept();
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void MainWindow::RequestSystemMove()
{
    if (windowHandle() != nullptr)
    {
        windowHandle()->startSystemMove();
    }
}

void MainWindow::RequestSystemResize(Qt::Edges edges)
{
    if (windowHandle() != nullptr)
    {
        windowHandle()->startSystemResize(edges);
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape is the stop, here as in every tool window. The key comes up from the focused widget
    // (the toolkit's widgets let it go on); message boxes, file dialogs and open drop-down lists
    // are windows of their own and keep it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
    {
        event->accept();
        ButtonEStop_Click();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->imgLogo && event->type() == QEvent::MouseButtonDblClick)
    {
        ImageLog_DoubleTapped(static_cast<QMouseEvent*>(event)->modifiers());
        return true;
    }
    if (watched == ui->boardMain && event->type() == QEvent::Paint && !m_hiddenPanelsBuilt &&
        !m_hiddenPanelsPosted)
    {
        // After this paint has reached the screen, not within it.
        m_hiddenPanelsPosted = true;
        QTimer::singleShot(0, this, &MainWindow::BuildHiddenPanels);
    }
    if (watched == ui->scvCtrl &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
    {
        ui->gridCtrl->setVisible(event->type() == QEvent::ShowToParent);
        return false;
    }
    if (watched == ui->passwordBox && event->type() == QEvent::KeyPress)
    {
        TextBox_KeyDown(static_cast<QKeyEvent*>(event)->key());
        return false;
    }
    if (watched == ui->boardMain && event->type() == QEvent::MouseMove)
    {
        const auto* move = static_cast<QMouseEvent*>(event);
        const Qt::Edges edges = EdgesAt(ui->boardMain->mapTo(this, move->position().toPoint()));
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        {
            shape = Qt::SizeFDiagCursor;
        }
        else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        {
            shape = Qt::SizeBDiagCursor;
        }
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        {
            shape = Qt::SizeHorCursor;
        }
        else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        {
            shape = Qt::SizeVerCursor;
        }
        setCursor(shape);
    }
    return QWidget::eventFilter(watched, event);
}
