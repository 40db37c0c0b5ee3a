#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <memory>
#include <vector>

#include "OffscreenApp.h"
#include "device/engine/Motor_Driver.h"
#include "ui/device/RowListModel.h"
#include "ui/device/UcServoParam.h"

// The CAN parameter grid's model over 2 000 rows, offscreen: a new row list (reset and column
// fit), a bulk read's worth of value changes announced and drawn, and a scroll step. Each is
// UI-thread time; under 16 ms keeps the grid fluid.
//   ParamTableBench --benchmark_repetitions=5   (the median is the figure to quote)

namespace {
constexpr int kRows = 2000;

Motor_ParameterSnapshot Rows()
{
    Motor_ParameterList rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
    {
        auto row = std::make_shared<Motor_Parameter>();
        row->set_Code(static_cast<std::uint16_t>(0x2000 + i));
        row->set_Name(QStringLiteral("Param%1").arg(i));
        row->set_Desc(QStringLiteral("描述 %1").arg(i));
        row->set_DataType(QStringLiteral("f32"));
        row->set_Prop(i % 3 == 0 ? QStringLiteral("只读") : QStringLiteral("设定"));
        row->set_IsReadOnly(i % 3 == 0);
        row->set_Value(QString::number(i * 0.25, 'f', 6));
        rows.push_back(std::move(row));
    }
    return std::make_shared<const Motor_ParameterList>(std::move(rows));
}

// A shown page with the rows in its servo grid.
struct Page
{
    Page() : page(driver)
    {
        driver.ParamManager().set_Items(rows);
        page.resize(800, 600);
        page.show();
        driver.OnParamUpdate.Raise(true, false);
        QApplication::processEvents();
        grid = page.findChild<QTableView*>(QStringLiteral("dtgParm"));
    }
    Motor_ParameterSnapshot rows = Rows();
    Motor_Driver driver;
    UcServoParam page;
    QTableView* grid = nullptr;
};

void BM_NewRowList(benchmark::State& state)
{
    OffscreenApp();
    Page p;
    for (auto _ : state)
    {
        p.page.ServoModel().SetRows(p.rows);
        p.page.DataGridColumnAutosize(p.grid);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_NewRowList)->Unit(benchmark::kMillisecond);

void BM_BulkReadRefresh(benchmark::State& state)
{
    OffscreenApp();
    Page p;
    int pass = 0;
    for (auto _ : state)
    {
        ++pass;
        for (const Motor_ParameterPtr& row : *p.rows)
        {
            row->set_Value(QString::number(pass));
        }
        p.page.ServoModel().Flush();
        p.grid->viewport()->repaint();
    }
    state.counters["changes"] = static_cast<double>(p.page.ServoModel().ChangesSeen());
}
BENCHMARK(BM_BulkReadRefresh)->Unit(benchmark::kMillisecond);

void BM_ScrollStep(benchmark::State& state)
{
    OffscreenApp();
    Page p;
    int row = 0;
    for (auto _ : state)
    {
        row = (row + 37) % kRows;
        p.grid->scrollTo(p.page.ServoModel().index(row, 0));
        p.grid->viewport()->repaint();
    }
}
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);
} // namespace
