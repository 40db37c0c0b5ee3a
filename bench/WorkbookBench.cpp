// Import and export of a parameter workbook of 2 000 rows of 37 columns, ours (through the store's
// Export and OpenExcel, and through the bare reader) against
// python3-openpyxl on the same data as the reference. Prints milliseconds per run and the ratio
// openpyxl / ours (above 1: we are faster).
//
//   build/bench/WorkbookBench
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

#include "formats/Workbook.h"
#include "formats/XlsxReader.h"
#include "formats/XlsxWriter.h"
#include "stores/Motor_ParamManager.h"

namespace {

constexpr int kRows = 2000;
constexpr int kColumns = 37;
constexpr int kReferenceRuns = 5;

QTemporaryDir& Folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A servo sheet shaped like an export: text, numbers and flags in the parameter columns.
std::vector<WorkbookSheet> MakeSheets()
{
    WorkbookSheet sheet{QStringLiteral("伺服参数"), {}};
    WorkbookRow header;
    for (int c = 0; c < kColumns; ++c)
    {
        header.push_back(WorkbookCell::FromText(QStringLiteral("Column%1").arg(c)));
    }
    sheet.rows.push_back(header);
    for (int r = 0; r < kRows; ++r)
    {
        WorkbookRow row;
        for (int c = 0; c < kColumns; ++c)
        {
            switch (c % 4)
            {
            case 0:
                row.push_back(
                    WorkbookCell::FromText(QStringLiteral("0x%1").arg(0x2000 + r, 4, 16)));
                break;
            case 1:
                row.push_back(WorkbookCell::FromText(QStringLiteral("参数%1").arg(r)));
                break;
            case 2:
                row.push_back(WorkbookCell::FromNumber(r * 0.125 - c));
                break;
            default:
                row.push_back(WorkbookCell::FromBool((r + c) % 2 == 0));
                break;
            }
        }
        sheet.rows.push_back(std::move(row));
    }
    return {sheet, WorkbookSheet{QStringLiteral("SDO参数"), {header}}};
}

double g_oursExportMs = 0;
double g_oursImportMs = 0;

// 2 000 servo rows shaped like a session's: every column filled.
Motor_ParameterSnapshot MakeRows()
{
    Motor_ParameterList rows;
    for (int r = 0; r < kRows; ++r)
    {
        auto row = std::make_shared<Motor_Parameter>();
        row->set_sCode(QStringLiteral("0x%1").arg(0x2000 + r, 4, 16, QLatin1Char('0')));
        row->set_Name(QStringLiteral("Param%1").arg(r));
        row->set_Desc(QStringLiteral("参数%1").arg(r));
        row->set_DataType(QStringLiteral("f32"));
        row->set_Type(DATA_TYPE::F32);
        row->set_Prop(QStringLiteral("读写"));
        row->set_Maximum(r * 0.5);
        row->set_Minimum(-r * 0.25);
        row->set_Unit(QStringLiteral("rad/s"));
        row->set_Group(QStringLiteral("速度环"));
        row->set_Value(QStringLiteral("%1.125").arg(r));
        row->set_ValSet(QStringLiteral("%1").arg(r));
        row->set_ValFmt(QStringLiteral("0.000000#"));
        row->set_ValueI(r);
        row->set_ValueF(r + 0.125);
        rows.push_back(std::move(row));
    }
    return std::make_shared<const Motor_ParameterList>(std::move(rows));
}

void BM_Export(benchmark::State& state)
{
    Motor_ParamManager store(Folder().filePath(QStringLiteral("bench.db")));
    store.set_Items(MakeRows());
    const QString path = Folder().filePath(QStringLiteral("export.xlsx"));
    QElapsedTimer timer;
    qint64 totalNs = 0;
    for (auto _ : state)
    {
        timer.start();
        const bool ok = store.Export(path, XlsxWriter::Existing::Replace);
        totalNs += timer.nsecsElapsed();
        if (!ok)
        {
            state.SkipWithError("export failed");
            return;
        }
    }
    g_oursExportMs = static_cast<double>(totalNs) / 1e6 / static_cast<double>(state.iterations());
    state.counters["ms"] = g_oursExportMs;
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state)
{
    Motor_ParamManager store(Folder().filePath(QStringLiteral("bench.db")));
    store.set_Items(MakeRows());
    const QString path = Folder().filePath(QStringLiteral("import.xlsx"));
    if (!store.Export(path, XlsxWriter::Existing::Replace))
    {
        state.SkipWithError("export failed");
        return;
    }
    QElapsedTimer timer;
    qint64 totalNs = 0;
    for (auto _ : state)
    {
        timer.start();
        Motor_ParameterList svr;
        Motor_ParameterList sdo;
        const bool ok = Motor_ParamManager::OpenExcel(path, svr, sdo);
        totalNs += timer.nsecsElapsed();
        if (!ok || svr.size() != kRows)
        {
            state.SkipWithError("import failed");
            return;
        }
        benchmark::DoNotOptimize(svr);
    }
    g_oursImportMs = static_cast<double>(totalNs) / 1e6 / static_cast<double>(state.iterations());
    state.counters["ms"] = g_oursImportMs;
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond);

// The bare xlsx reader on the same shape of sheet, without the row conversion.
void BM_ReadSheetOnly(benchmark::State& state)
{
    const QString path = Folder().filePath(QStringLiteral("cells.xlsx"));
    QString error;
    if (!Workbook::Save(path, MakeSheets(), XlsxWriter::Existing::Replace, error))
    {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    for (auto _ : state)
    {
        XlsxReader reader;
        std::vector<WorkbookRow> rows;
        if (!reader.Open(path) || !reader.ReadSheet(QStringLiteral("伺服参数"), rows))
        {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_ReadSheetOnly)->Unit(benchmark::kMillisecond);

QString FindOpenpyxlPython()
{
    for (const QString& candidate : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")})
    {
        QProcess process;
        process.start(candidate, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
        if (process.waitForFinished(30000) && process.exitCode() == 0)
        {
            return candidate;
        }
    }
    return {};
}

// openpyxl writes and reads the same shape of data; the script times itself, so the
// interpreter's start-up is not counted.
void BM_OpenpyxlReference(benchmark::State& state)
{
    const QString python = FindOpenpyxlPython();
    if (python.isEmpty())
    {
        state.SkipWithError("no python3 with openpyxl: reference not measured");
        return;
    }
    const QString script = QStringLiteral(
        "import sys, time, openpyxl\n"
        "rows, cols, runs, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), "
        "sys.argv[4]\n"
        "def make():\n"
        "    wb = openpyxl.Workbook(); ws = wb.active; ws.title = '伺服参数'\n"
        "    ws.append(['Column%d' % c for c in range(cols)])\n"
        "    for r in range(rows):\n"
        "        ws.append([('0x%04x' % (0x2000 + r)) if c % 4 == 0 else ('参数%d' % r) if c % 4 "
        "== 1\n"
        "                   else (r * 0.125 - c) if c % 4 == 2 else ((r + c) % 2 == 0) for c in "
        "range(cols)])\n"
        "    wb.create_sheet('SDO参数').append(['Column%d' % c for c in range(cols)])\n"
        "    return wb\n"
        "t = time.perf_counter()\n"
        "for _ in range(runs): make().save(path)\n"
        "export_ms = (time.perf_counter() - t) * 1000 / runs\n"
        "t = time.perf_counter()\n"
        "for _ in range(runs):\n"
        "    wb = openpyxl.load_workbook(path)\n"
        "    data = [[c.value for c in row] for row in wb['伺服参数'].iter_rows()]\n"
        "import_ms = (time.perf_counter() - t) * 1000 / runs\n"
        "print(export_ms, import_ms)\n");
    double exportMs = 0;
    double importMs = 0;
    for (auto _ : state)
    {
        QProcess process;
        process.start(python, {QStringLiteral("-c"), script, QString::number(kRows),
                               QString::number(kColumns), QString::number(kReferenceRuns),
                               Folder().filePath(QStringLiteral("openpyxl.xlsx"))});
        if (!process.waitForFinished(600000) || process.exitCode() != 0)
        {
            state.SkipWithError("openpyxl script failed");
            return;
        }
        const QStringList parts = QString::fromUtf8(process.readAllStandardOutput()).split(u' ');
        if (parts.size() != 2)
        {
            state.SkipWithError("openpyxl script printed no timing");
            return;
        }
        exportMs = parts[0].toDouble();
        importMs = parts[1].trimmed().toDouble();
    }
    state.counters["export_ms"] = exportMs;
    state.counters["import_ms"] = importMs;
    if (g_oursExportMs > 0 && g_oursImportMs > 0)
    {
        state.counters["export_ratio"] = exportMs / g_oursExportMs;
        state.counters["import_ratio"] = importMs / g_oursImportMs;
        std::printf("workbook %d rows x %d columns: export ours %.1f ms, openpyxl %.1f ms (x%.1f); "
                    "import ours %.1f ms, openpyxl %.1f ms (x%.1f)\n",
                    kRows, kColumns, g_oursExportMs, exportMs, exportMs / g_oursExportMs,
                    g_oursImportMs, importMs, importMs / g_oursImportMs);
    }
}
BENCHMARK(BM_OpenpyxlReference)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
