#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "ShotDir.h"

#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "drive/SimParamTable.h"
#include "osc/OSC_Config.h"
#include "osc/OscChannel.h"
#include "osc/OscPlotViewModel.h"

#include "ui/log/UcLogInfo.h"
#include "ui/osc/OscChart.h"
#include "ui/osc/OscSelParam.h"
#include "ui/osc/OscTraceControl.h"
#include "ui/osc/UcOscChannel.h"
#include "ui/osc/UcOscConfig.h"
#include "ui/osc/UcOscView.h"
#include "ui/styles/Theme.h"
#include "ui/template/WinTemplate.h"
#include "ui/tools/WinPrompt.h"
#include <atomic>
#include <cmath>

// Review pictures of the prompts and the log viewer, as PNG, into the folder VANTRIQ_SCREENSHOT_DIR
// names (take them under xvfb-run for review), else into screenshots/ under the working
// directory, so the drawing is exercised on every run.
namespace {
// Shows the widget, gives it 100 ms after exposure to paint, then saves it under the name plus
// .png. The widget stays open, so the same window can be changed and saved again.
void Save(QWidget& widget, const QString& name)
{
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QTest::qWait(100);
    ASSERT_TRUE(SaveShot(widget, name + QStringLiteral(".png")));
}

TEST(ScreenshotTest, PromptsAndLogViewer)
{
    Theme::Apply();
    struct Shot
    {
        const char* name;
        const char* title;
        const char* message;
        const char* remark;
        WinPrompt::Buttons buttons;
        WinPrompt::ShowIcon icon;
    };
    // The five entries use five different icons and four button sets, and the query has an empty
    // remark, so the layout is also drawn without that text.
    const Shot shots[] = {
        {"prompt-warning", "警告", "电机正在运行，请先停止", "停止后再写入参数",
         WinPrompt::Buttons::OK, WinPrompt::ShowIcon::Warning},
        {"prompt-query", "确认", "要恢复默认参数吗?", "", WinPrompt::Buttons::YesNo,
         WinPrompt::ShowIcon::Query},
        {"prompt-info", "提示", "参数已保存到文件", "PRM_20250302.xlsx",
         WinPrompt::Buttons::OKCancel, WinPrompt::ShowIcon::Info},
        {"prompt-success", "提示", "固件升级成功", "设备将自动重启", WinPrompt::Buttons::OK,
         WinPrompt::ShowIcon::Success},
        {"prompt-error", "错误", "写入失败", "请检查通讯连接后重试",
         WinPrompt::Buttons::YesNoCancel, WinPrompt::ShowIcon::Error},
    };
    for (const Shot& shot : shots)
    {
        // Each prompt lives for one pass only, so it is gone before the next one is shown.
        WinPrompt prompt(QString::fromUtf8(shot.title), QString::fromUtf8(shot.message),
                         QString::fromUtf8(shot.remark), shot.buttons, shot.icon);
        Save(prompt, QString::fromLatin1(shot.name));
    }

    Motor_Driver driver;
    driver.set_LogCmdPack(true);
    // Twelve rounds of three entries make the 36 lines that the window's info text mentions.
    for (int i = 0; i < 12; ++i)
    {
        driver.LogHis(QStringLiteral(">>"),
                      QStringLiteral("41 54 40 00 07 E8 0C 08 00 00 00 00 00 00 00 00 0D 0A"),
                      true);
        driver.LogHis(QStringLiteral("<<"),
                      QStringLiteral("41 54 00 00 7F EC 08 00 00 80 3F 00 00 00 00 0D 0A"), true);
        // The address is padded to four hexadecimal digits: i = 3 gives 0x2003 and i = 11 gives
        // 0x200b.
        driver.LogHis(QStringLiteral("--"),
                      QStringLiteral("读取参数 0x%1 成功").arg(0x2000 + i, 4, 16, QLatin1Char('0')),
                      true);
    }
    Global::LogInfo(QStringLiteral("连接串口 /dev/ttyUSB0 成功"));
    Global::LogInfo(QStringLiteral("写入参数 速度环比例增益 = 0.25"));
    Global::LogInfo(QStringLiteral("保存数据日志文件：36 条日志"));
    auto* panel = new UcLogInfo(driver);
    WinTemplate window(panel, QStringLiteral("系统日志"), 900, 520);
    window.SetInfo(QStringLiteral("通讯日志 36 条"));
    Save(window, QStringLiteral("log-comm"));
    // The first picture shows the tab the viewer opens with; the second needs index 0 selected
    // first.
    panel->findChild<QTabWidget*>(QStringLiteral("tabMain"))->setCurrentIndex(0);
    Save(window, QStringLiteral("log-app"));
}
} // namespace

// ---- Oscilloscope forms: the configuration dialog, the parameter picker, eight channel strips
// ----
namespace {
// Answers every configuration at once, so the dialog shows a rate range.
class ShotTrace : public OscTraceControl
{
public:
    bool IsTrace() const override { return false; }
    // Ignores the configuration and only notes that a reply is due.
    void Configure(const OSC_Config&) override { m_pending = true; }
    // Reads and clears the flag in one step, so one Configure gives one true and later calls give
    // false until the next Configure.
    bool TakeReply() override { return std::exchange(m_pending, false); }
    int FreqMin() const override { return 100; }
    int FreqMax() const override { return 20000; }

private:
    bool m_pending = false;
};

// Builds a row that has a definition but no value. The code is cut to 16 bits, which the codes
// used here fit into.
Motor_ParameterPtr ShotRow(int code, const char* name, const char* desc, DATA_TYPE type,
                           bool readOnly)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(static_cast<std::uint16_t>(code));
    row->set_Name(QString::fromUtf8(name));
    row->set_Desc(QString::fromUtf8(desc));
    row->set_Type(type);
    row->set_IsReadOnly(readOnly);
    return row;
}

Motor_ParameterList ShotRows()
{
    const struct
    {
        const char* name;
        const char* desc;
        DATA_TYPE type;
    } traced[] = {
        {"mechPos", "机械位置", DATA_TYPE::F32},    {"mechVel", "机械速度", DATA_TYPE::F32},
        {"iqf", "q轴电流", DATA_TYPE::F32},         {"idf", "d轴电流", DATA_TYPE::F32},
        {"vbus", "母线电压", DATA_TYPE::F32},       {"temp", "驱动温度", DATA_TYPE::S16},
        {"elecAngle", "电角度", DATA_TYPE::F32},    {"posErr", "位置误差", DATA_TYPE::F32},
        {"velRef", "速度指令", DATA_TYPE::F32},     {"iqRef", "电流指令", DATA_TYPE::F32},
        {"encRaw", "编码器原始值", DATA_TYPE::S32}, {"hall", "霍尔状态", DATA_TYPE::U8},
        {"faultSta", "故障状态", DATA_TYPE::U32},   {"runMode", "运行模式", DATA_TYPE::U8},
        {"ua", "A相电压", DATA_TYPE::F32},          {"ub", "B相电压", DATA_TYPE::F32},
        {"uc", "C相电压", DATA_TYPE::F32},          {"ia", "A相电流", DATA_TYPE::S16},
        {"ib", "B相电流", DATA_TYPE::S16},          {"ic", "C相电流", DATA_TYPE::S16},
        {"loadTorque", "负载转矩", DATA_TYPE::F32}, {"cnt", "控制周期计数", DATA_TYPE::U16},
    };
    Motor_ParameterList rows;
    // Codes are handed out in table order: mechPos gets 0x3000, mechVel 0x3001, and the 22nd
    // entry, cnt, gets 0x3015. The two rows added afterwards carry codes outside that range.
    int code = 0x3000;
    for (const auto& t : traced)
    {
        rows.push_back(ShotRow(code++, t.name, t.desc, t.type, true));
    }
    // Writable and text parameters, which the picker leaves out.
    rows.push_back(ShotRow(0x2005, "kp", "位置环比例增益", DATA_TYPE::F32, false));
    rows.push_back(ShotRow(0x1001, "ver", "固件版本", DATA_TYPE::STR, true));
    return rows;
}

TEST(ScreenshotTest, OscilloscopeForms)
{
    Theme::Apply();
    QTemporaryDir dir;
    const QString previous = Global::SettingsFileForTest();
    Global::SetSettingsFileForTest(dir.filePath(QStringLiteral("settings.ini")));
    // The folder is new, so no database of that name exists in it; the rows come from set_Items
    // instead.
    Motor_ParamManager store(dir.filePath(QStringLiteral("none.db")));
    store.set_Items(std::make_shared<const Motor_ParameterList>(ShotRows()));

    auto config = std::make_shared<OSC_Config>();
    config->SetDesc(QStringLiteral("速度环调试"));
    config->SetFreq(1000);
    // Five of these names equal a description in ShotRows and can be matched to a row. CH5, CH8
    // and the empty name match none, which shows the form with unassigned channels too.
    const char* names[] = {"机械速度", "速度指令", "q轴电流", "电流指令",
                           "CH5",      "母线电压", "",        "CH8"};
    for (int i = 0; i < OSC_Config::kChannelCount; ++i)
    {
        config->CHP[static_cast<std::size_t>(i)].Name = QString::fromUtf8(names[i]);
    }
    config->CHP[2].YAxes = 1;
    config->CHP[3].YAxes = 1;
    config->CHP[5].YAxes = 2;
    config->CHP[1].LineColor = QStringLiteral("#ff00bfff");
    ASSERT_TRUE(OSC_Config::Save(0, config.get()));
    // Comes after the names are set, because the rows are found through them. The store keeps the
    // list alive while the raw pointer is in use.
    config->GetParam(store.Items().get());

    auto* panel = new UcOscConfig(config, &store, std::make_shared<ShotTrace>());
    WinTemplate dialog(panel, QStringLiteral("示波器参数配置"), 300, 600);
    dialog.setMinimumWidth(300);
    dialog.adjustSize();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The click sends the configuration to ShotTrace, and the short wait lets the panel collect
    // the reply before the picture is taken.
    panel->findChild<QAbstractButton*>(QStringLiteral("btnFreq"))->click();
    QTest::qWait(50);
    Save(dialog, QStringLiteral("osc-config"));

    // The picker opened from the fourth name box, which it highlights.
    auto* box = panel->findChild<QLineEdit*>(QStringLiteral("txbCh3"));
    OscSelParam::ShowParam(box, box, store.Items(), {});
    ASSERT_NE(OscSelParam::PickerWindow(), nullptr);
    Save(*OscSelParam::PickerWindow(), QStringLiteral("osc-picker"));
    // Taken while the picker is still open, so the dialog shows its state during a choice; closing
    // the picker first would lose that.
    Save(dialog, QStringLiteral("osc-config-picking"));
    OscSelParam::PickerWindow()->close();

    // Eight strips as the view lays them out, fed with a few seconds of signal.
    QWidget row;
    row.setStyleSheet(QStringLiteral("background: #1A1A1A;"));
    auto* layout = new QHBoxLayout(&row);
    layout->setSpacing(4);
    std::vector<std::shared_ptr<OscChannel>> channels;
    for (int i = 0; i < OSC_Config::kChannelCount; ++i)
    {
        auto channel = std::make_shared<OscChannel>();
        OscChannel::DataList data;
        // 200 samples 5 ms apart cover the times from 0 to 0.995 s.
        for (int k = 0; k < 200; ++k)
        {
            const double t = k * 0.005;
            // Amplitude, frequency and offset grow with the channel, so no two strips look alike.
            // For i = 1 the wave has amplitude 25, two cycles a second and offset 3.25, and so
            // runs between -21.75 and 28.25.
            data.emplace_back(t, (i + 1) * 12.5 * std::sin(6.283 * (i + 1) * t) + i * 3.25);
        }
        const QString name = i == 6 ? QString() : QString::fromUtf8(names[i]);
        channel->Init(i, name, data, 1000);
        channel->Measurement(0, 0);
        // The remainder keeps the index inside the 200 samples while each strip gets a different
        // one: i = 0 takes sample 37, and i = 5 takes 222 % 200 = 22.
        channel->SetValue(data[static_cast<std::size_t>(37 * (i + 1) % 200)].second.value_or(0));
        // The series state is fetched, changed and set again as a whole, so its other fields keep
        // what Init gave them.
        SeriesState series = channel->Series();
        series.YAxis = config->CHP[static_cast<std::size_t>(i)].YAxes;
        channel->SetSeries(series);
        auto* strip = new UcOscChannel;
        strip->SetParamStore(&store);
        strip->SetChannel(channel);
        // False for the fifth and eighth strips, the ones named CH5 and CH8, so the row shows both
        // states of a strip.
        strip->Refresh(i != 4 && i != 7);
        // The layout belongs to row, so row becomes the strip's parent and deletes it.
        layout->addWidget(strip);
        channels.push_back(channel);
    }
    // Eight strips at 176 pixels each give a width of 1408, with the gaps between them included.
    row.resize(8 * 176, 150);
    Save(row, QStringLiteral("osc-channels"));
    Global::SetSettingsFileForTest(previous);
}

// ---- Oscilloscope view: a live trace from the simulated drive, with cursors and measurements ----
TEST(ScreenshotTest, OscilloscopeViewLiveTrace)
{
    Theme::Apply();
    QTemporaryDir settings;
    const QString previous = Global::SettingsFileForTest();
    Global::SetSettingsFileForTest(settings.filePath(QStringLiteral("settings.ini")));
    struct Signal
    {
        const char* name; // the parameter's name in the drive's table: its code follows
        const char* desc; // as the shipped definitions name it: what the picker offers
        int axis;
        // Zero means not found: the assertion after the search relies on no traced parameter
        // having that code.
        int code = 0;
    };
    Signal traced[] = {{"MechPos", "机械位置", 0},
                       {"SpdRef", "速度指令", 1},
                       {"IqRef", "电流指令", 0},
                       {"VBus", "母线电压", 2}};
    std::string tableError;
    const std::optional<drivesim::SimParamTable> table =
        drivesim::SimParamTable::Load(drivesim::DefaultParamSource(), tableError);
    ASSERT_TRUE(table) << tableError;
    // Codes are taken from the simulated drive's own table by exact name, so the test follows that
    // table if its codes change.
    for (Signal& signal : traced)
    {
        for (const drivesim::SimParam& param : table->ServoParams())
        {
            if (param.Name == signal.name)
            {
                signal.code = param.Code;
            }
        }
        ASSERT_NE(signal.code, 0) << signal.name;
    }
    Motor_Driver driver;
    auto rows = std::make_shared<Motor_ParameterList>();
    auto config = std::make_shared<OSC_Config>();
    config->SetFreq(1000);
    config->SetDesc(QStringLiteral("位置环调试"));
    for (std::size_t i = 0; i < std::size(traced); ++i)
    {
        auto row = std::make_shared<Motor_Parameter>();
        row->set_Code(static_cast<std::uint16_t>(traced[i].code));
        row->set_Type(DATA_TYPE::F32);
        row->set_DataSize(4);
        row->set_Desc(QString::fromUtf8(traced[i].desc));
        rows->push_back(row);
        // The channel and the row carry the same description, and this shared text is what ties
        // the channel to a parameter.
        config->CHP[i].Name = row->Desc();
        config->CHP[i].YAxes = traced[i].axis;
    }
    // The view below is given only the driver, so this configuration reaches it through the saved
    // slot 0 and must be written before the view is built.
    ASSERT_TRUE(OSC_Config::Save(0, config.get()));
    // Keeps the link up through its initialisation, which the simulated drive answers only in
    // part (see UcOscViewSimTest).
    const bool wasDebug = Global::IsDebug();
    Global::SetIsDebug(true);
    drivesim::DriveSim sim;
    const std::string port = sim.Start();
    ASSERT_FALSE(port.empty());
    ASSERT_TRUE(driver.Open(QString::fromStdString(port), drivesim::kLineBaud, 8,
                            SerialPort::StopBits::One, SerialPort::Parity::None));
    // The link's initialisation reloads the servo rows from the drive: the shot's go in after.
    std::atomic_bool linked{false};
    // Works as a latch: a link-up sets the flag, and neither a later link-down nor another kind of
    // event clears it. It is atomic so that the handler may run on another thread than the wait.
    driver.OnStateChanged.Add([&linked](EVMODE mode, const QVariant& on) {
        linked.store(linked.load() || (mode == EVMODE::COMMSTA && on.toBool()));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return linked.load(); }, 15000));
    driver.ParamManager().set_Items(rows);

    auto* view = new UcOscView(driver);
    WinTemplate window(view, QStringLiteral("示波器"), 1000, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->findChild<QAbstractButton*>(QStringLiteral("btnStart"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return driver.IsTrace(); }, 15000));
    // A reference, not a copy, so the size checked by the wait below grows as samples arrive.
    const auto& points = view->PlotModel().Channels()[0]->Points();
    // Read as samples a second, the rate of 1000 makes 2500 points 2.5 s of trace, which reaches
    // past the second cursor at 1.6 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return points.size() >= 2500; }, 15000));
    // Cursor 1 (Ctrl + left) and cursor 2 (Ctrl + right) a second apart, then a measurement.
    OscChart* chart = view->Chart();
    // Ticks are divided by ten million to get seconds, so 25,000,000 ticks are 2.5 s. The wait
    // above guarantees that a first point exists.
    const double t0 = static_cast<double>(points.front().Ticks) / 1e7;
    // Turns a time and a value on the first value axis into a pixel and sends press and release
    // straight to the chart. sendEvent handles each event before it returns, so events on the
    // stack are enough.
    const auto click = [&](double seconds, double value, Qt::MouseButton button) {
        const QPointF at(chart->xAxis->coordToPixel(seconds),
                         chart->ValueAxis(0)->coordToPixel(value));
        QMouseEvent press(QEvent::MouseButtonPress, at, chart->mapToGlobal(at), button, button,
                          Qt::ControlModifier);
        QApplication::sendEvent(chart, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, chart->mapToGlobal(at), button,
                            Qt::NoButton, Qt::ControlModifier);
        QApplication::sendEvent(chart, &release);
    };
    // coordToPixel uses the axes' current ranges, so the chart is brought up to date before the
    // click positions are worked out.
    view->Refresh();
    click(t0 + 0.6, -1.2, Qt::LeftButton);
    click(t0 + 1.6, 1.2, Qt::RightButton);
    view->PlotModel().UpdateMeasure();
    window.SetInfo(QStringLiteral("配置成功, 时间戳单位: 10.0us"));
    view->Refresh();
    // The pointer resting on channel 1's line: the crosshair and the point's tooltip.
    const TimePoint& rest = points[points.size() / 3];
    chart->Hover(QPointF(chart->xAxis->coordToPixel(static_cast<double>(rest.Ticks) / 1e7),
                         chart->ValueAxis(0)->coordToPixel(rest.Value.value_or(0))));
    Save(window, QStringLiteral("osc-view"));
    // The same button that started the trace now stops it.
    view->findChild<QAbstractButton*>(QStringLiteral("btnStart"))->click();
    // A non-fatal check, so the driver is still closed and the global settings are still restored
    // if the trace does not stop in time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !driver.IsTrace(); }, 5000));
    driver.Close();
    Global::SetIsDebug(wasDebug);
    Global::SetSettingsFileForTest(previous);
}
} // namespace
