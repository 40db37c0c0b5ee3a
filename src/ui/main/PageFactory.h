#pragma once

#include <QString>
#include <QWidget>

#include <array>

class Motor_Driver;
class StepTest;

// The tool pages the main window opens, one per navigation button, in the order of its table.
enum class ToolPage
{
    Ota,
    Communication,
    UcServoParam,
    UcOscView,
    MotionControl,
    MotionParameter,
    Demarcate,
    Coder,
    UcLogInfo,
    UcServoParamEth,
    OtaEth,
    OtaUart,
    MotionControlEth,
    DemarcateEth,
    DemarcateEth2,
};
inline constexpr int kToolPageCount = 15;

// How a tool page's window is made: title, size in device-independent pixels, and whether the
// window keeps that size (fixed).
struct ToolPageInfo
{
    ToolPage Page;
    const char* ClassName;
    const char* Title; // UTF-8
    int Width;
    int Height;
    bool Fixed;
};

// The panels the main window embeds in its own form.
enum class MainPanel
{
    UcDevInfo,
    UcDevError,
    UcDevErrorEth,
    UcServoParam,
    UcDevParm,
    UcDevControl,
};

// A page or panel that is not built yet: an empty panel that carries its class name (as its
// object name and the property "pageClass") and shows it, dimmed, so the window logic around it
// is complete. UI thread only.
class PagePlaceholder : public QWidget
{
    Q_OBJECT

public:
    explicit PagePlaceholder(const QString& className, QWidget* parent = nullptr);
    QString ClassName() const { return m_className; }

private:
    QString m_className;
};

// Builds what the main window shows: its tool pages and its embedded panels. The pages that are
// not built yet come as placeholders; each later page replaces its placeholder here, in
// MakePage or MakePanel, and nothing else in the main window changes. Tests derive from it to
// count what is built. UI thread only.
class PageFactory
{
public:
    virtual ~PageFactory() = default;

    // Every tool page, in ToolPage order.
    static const std::array<ToolPageInfo, kToolPageCount>& ToolPages();
    static const ToolPageInfo& InfoOf(ToolPage page);
    static const char* ClassNameOf(MainPanel panel);

    // A new page; the window that hosts it takes it over.
    virtual QWidget* MakePage(ToolPage page, Motor_Driver& driver);
    // A new embedded panel, built as a child of [in] parent (the one it will stay in: a panel
    // moved to another parent after it is built is styled twice); the main window takes it over.
    virtual QWidget* MakePanel(MainPanel panel, Motor_Driver& driver, QWidget* parent = nullptr);
    // Init of the fault panels (UcDevError, UcDevErrorEth) on a panel MakePanel built: they fill
    // their check-box lists from the driver's status record.
    virtual void InitPanel(MainPanel panel, QWidget* widget);
    // The step-test model of the control panel MakePanel(UcDevControl) built, or of a page that
    // holds one (the motion-control page): its ucStep's; null when it holds no step test, which
    // the caller reports for the control panel: no stand-in is made, so a stop through it never
    // silently stops nothing.
    virtual StepTest* StepModel(QWidget* devControl);
    // Ends at once every test that [in] page holds (its window closed): a step test's hold is
    // woken and the drive reset, a curve-following stream ends with its reset.
    virtual void StopTests(QWidget* page);
};
