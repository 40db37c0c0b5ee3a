/*
 * Creates the main window's tool pages and embedded panels and describes the tool windows in a
 * constant table. MakePage and MakePanel pick the concrete class from an enum value and tag the
 * widget with its class name in the property pageClass. InitPanel is a second step for the fault
 * panels, after MakePanel. StepModel and StopTests work on finished widgets and find the test
 * panels by searching the child tree, so the factory keeps no record of what it built.
 */
#include "ui/main/PageFactory.h"

#include <QLabel>
#include <QVBoxLayout>

#include "device/engine/CspTestRun.h"
#include "device/engine/Motor_Driver.h"
#include "ui/coder/Coder.h"
#include "ui/communication/Communication.h"
#include "ui/demarcate/Demarcate.h"
#include "ui/demarcate/DemarcateEth.h"
#include "ui/demarcate/DemarcateEth2.h"
#include "ui/device/UcDevControl.h"
#include "ui/device/UcDevError.h"
#include "ui/device/UcDevErrorEth.h"
#include "ui/device/UcDevInfo.h"
#include "ui/device/UcDevParm.h"
#include "ui/device/UcServoParam.h"
#include "ui/device/UcServoParamEth.h"
#include "ui/device/UcTestCSP.h"
#include "ui/device/UcTestStep.h"
#include "ui/log/UcLogInfo.h"
#include "ui/motioncontrol/MotionControl.h"
#include "ui/motioncontrol/MotionControlEth.h"
#include "ui/motionparameter/MotionParameter.h"
#include "ui/osc/UcOscView.h"
#include "ui/ota/Ota.h"
#include "ui/ota/OtaEth.h"
#include "ui/ota/OtaUart.h"

namespace {
// The name of the step-test panel inside a control panel.
const QString kStepPanelName = QStringLiteral("ucStep");

// The row position must equal the ToolPage value, because InfoOf indexes by it and does not
// compare the Page field. ToolPage::Coder is 7, for example, so it must stay the eighth row, which
// gives a fixed window of 360 by 400. A new page needs an enumerator, a row at the same place and
// a larger kToolPageCount.
constexpr std::array<ToolPageInfo, kToolPageCount> kToolPages = {{
    {ToolPage::Ota, "Ota", "固件更新", 500, 300, true},
    {ToolPage::Communication, "Communication", "通讯设置", 340, 460, true},
    {ToolPage::UcServoParam, "UcServoParam", "参数设置", 800, 600, false},
    {ToolPage::UcOscView, "UcOscView", "示波器", 1000, 600, false},
    {ToolPage::MotionControl, "MotionControl", "运动控制", 420, 550, false},
    {ToolPage::MotionParameter, "MotionParameter", "电机参数", 400, 500, true},
    {ToolPage::Demarcate, "Demarcate", "电角度标定", 360, 400, true},
    {ToolPage::Coder, "Coder", "编码器", 360, 400, true},
    {ToolPage::UcLogInfo, "UcLogInfo", "系统日志", 800, 500, false},
    {ToolPage::UcServoParamEth, "UcServoParamEth", "EtherCat参数", 1280, 600, false},
    {ToolPage::OtaEth, "OtaEth", "固件升级", 500, 600, false},
    {ToolPage::OtaUart, "OtaUart", "固件升级", 520, 600, false},
    {ToolPage::MotionControlEth, "MotionControlEth", "运动控制", 500, 600, true},
    {ToolPage::DemarcateEth, "DemarcateEth", "零位清零", 500, 600, false},
    {ToolPage::DemarcateEth2, "DemarcateEth2", "标定", 450, 400, false},
}};
} // namespace

PagePlaceholder::PagePlaceholder(const QString& className, QWidget* parent)
    : QWidget(parent), m_className(className)
{
    setObjectName(className);
    setProperty("pageClass", className);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(className, this);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: #808080;"));
    layout->addWidget(label);
}

const std::array<ToolPageInfo, kToolPageCount>& PageFactory::ToolPages()
{
    return kToolPages;
}

const ToolPageInfo& PageFactory::InfoOf(ToolPage page)
{
    // There is no range check: page must be a declared enumerator, since its number is used
    // directly as the array index.
    return kToolPages[static_cast<size_t>(page)];
}

const char* PageFactory::ClassNameOf(MainPanel panel)
{
    // Without a default case, compilers can warn when a new MainPanel value has no name here. With
    // the present six values, the empty string at the end is reached only by a number outside the
    // enum.
    switch (panel)
    {
    case MainPanel::UcDevInfo:
        return "UcDevInfo";
    case MainPanel::UcDevError:
        return "UcDevError";
    case MainPanel::UcDevErrorEth:
        return "UcDevErrorEth";
    case MainPanel::UcServoParam:
        return "UcServoParam";
    case MainPanel::UcDevParm:
        return "UcDevParm";
    case MainPanel::UcDevControl:
        return "UcDevControl";
    }
    return "";
}

QWidget* PageFactory::MakePage(ToolPage page, Motor_Driver& driver)
{
    const ToolPageInfo& info = InfoOf(page);
    QWidget* widget = nullptr;
    switch (page)
    {
    case ToolPage::UcLogInfo:
        // This page and those below are created without a parent, so the caller owns the result
        // until it puts the page into a window.
        widget = new UcLogInfo(driver);
        break;
    case ToolPage::UcOscView:
        widget = new UcOscView(driver);
        break;
    case ToolPage::Communication:
        widget = new Communication(driver);
        break;
    case ToolPage::Ota:
        widget = new Ota(driver);
        break;
    case ToolPage::OtaUart:
        widget = new OtaUart(driver);
        break;
    case ToolPage::OtaEth:
        widget = new OtaEth(driver);
        break;
    case ToolPage::Demarcate:
        widget = new Demarcate(driver);
        break;
    case ToolPage::DemarcateEth:
        widget = new DemarcateEth(driver);
        break;
    case ToolPage::DemarcateEth2:
        widget = new DemarcateEth2(driver);
        break;
    case ToolPage::Coder:
        widget = new Coder(driver);
        break;
    case ToolPage::UcServoParam:
        widget = new UcServoParam(driver);
        break;
    case ToolPage::UcServoParamEth:
        widget = new UcServoParamEth(driver);
        break;
    case ToolPage::MotionControl:
        widget = new MotionControl(driver);
        break;
    case ToolPage::MotionParameter:
        widget = new MotionParameter(driver);
        break;
    case ToolPage::MotionControlEth:
        widget = new MotionControlEth(driver);
        break;
    default:
        // All fifteen pages have a case, so this serves a page added to the enum and the table but
        // not yet to the switch. It returns at once because PagePlaceholder sets pageClass itself.
        return new PagePlaceholder(QString::fromLatin1(info.ClassName));
    }
    // Built pages carry their class name as the placeholders do.
    widget->setProperty("pageClass", QString::fromLatin1(info.ClassName));
    return widget;
}

QWidget* PageFactory::MakePanel(MainPanel panel, Motor_Driver& driver, QWidget* parent)
{
    if (panel == MainPanel::UcDevInfo)
    {
        auto* info = new UcDevInfo(driver, parent);
        info->setProperty("pageClass", QString::fromLatin1(ClassNameOf(panel)));
        return info;
    }
    if (panel == MainPanel::UcDevError || panel == MainPanel::UcDevErrorEth)
    {
        // The conditional operator does not look for a base class shared by two different pointer
        // types, so both branches are cast to QWidget*.
        QWidget* errors = panel == MainPanel::UcDevError
                              ? static_cast<QWidget*>(new UcDevError(driver, parent))
                              : static_cast<QWidget*>(new UcDevErrorEth(driver, parent));
        errors->setProperty("pageClass", QString::fromLatin1(ClassNameOf(panel)));
        return errors;
    }
    if (panel == MainPanel::UcServoParam)
    {
        auto* param = new UcServoParam(driver, parent);
        param->setProperty("pageClass", QString::fromLatin1(ClassNameOf(panel)));
        return param;
    }
    if (panel == MainPanel::UcDevParm)
    {
        auto* parm = new UcDevParm(parent);
        parm->setProperty("pageClass", QString::fromLatin1(ClassNameOf(panel)));
        return parm;
    }
    if (panel == MainPanel::UcDevControl)
    {
        auto* control = new UcDevControl(driver, parent);
        control->setProperty("pageClass", QString::fromLatin1(ClassNameOf(panel)));
        return control;
    }
    // Each of the six panels has returned by now; a value added to the enum without a branch above
    // ends here.
    return new PagePlaceholder(QString::fromLatin1(ClassNameOf(panel)), parent);
}

void PageFactory::InitPanel(MainPanel /*panel*/, QWidget* widget)
{
    // The widget's real type decides, not the panel argument. qobject_cast gives null for a null
    // pointer or another class, so a placeholder or a different panel passes through without
    // effect.
    if (auto* errors = qobject_cast<UcDevErrorBase*>(widget))
    {
        errors->Init();
    }
}

StepTest* PageFactory::StepModel(QWidget* devControl)
{
    // findChild searches all levels below the widget, so a page that merely contains the control
    // panel works too. Both the class and the object name must match; a null argument gives a null
    // result.
    auto* step =
        devControl != nullptr ? devControl->findChild<UcTestStep*>(kStepPanelName) : nullptr;
    return step != nullptr ? step->stepTest : nullptr;
}

void PageFactory::StopTests(QWidget* page)
{
    if (page == nullptr)
    {
        return;
    }
    // findChildren returns descendants at any depth but not page itself. A page without test
    // panels gives empty lists, and neither loop does anything.
    for (UcTestStep* step : page->findChildren<UcTestStep*>())
    {
        step->StopTest();
    }
    for (UcTestCSP* csp : page->findChildren<UcTestCSP*>())
    {
        // The curve panel offers no stop of its own run: the drive has one stream, so ending
        // every curve run ends this page's stream, and a stop never does harm.
        if (csp->TestRunning())
        {
            CspTestRun::StopAll();
        }
    }
}
