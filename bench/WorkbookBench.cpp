// Import and export of a parameter workbook of 2 000 rows of 37 columns, ours (through the store's
// Export and OpenExcel, and through the bare reader), and python3-openpyxl writing and reading the
// same sheet as ours, interleaved with ours in one run, as the reference. Prints milliseconds per
// run and the ratio openpyxl / ours (above 1: we are faster).
//
//   build/bench/WorkbookBench
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <xlsxwriter.h>

#include "formats/Workbook.h"
#include "formats/XlsxReader.h"
#include "formats/XlsxWriter.h"
#include "stores/Motor_ParamManager.h"

namespace {

constexpr int kRows = 2000;
constexpr int kColumns = 37;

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
    state.counters["ms"] =
        static_cast<double>(totalNs) / 1e6 / static_cast<double>(state.iterations());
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
    state.counters["ms"] =
        static_cast<double>(totalNs) / 1e6 / static_cast<double>(state.iterations());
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

// openpyxl as a long-lived process: it takes the cells of our export once (untimed), then on
// each "export" line writes those same sheets to its own file and on each "import" line reads
// our export's servo sheet cell by cell, and prints the milliseconds each took (its own clock, so
// the interpreter's start-up is not counted).
const char* const kOpenpyxlServer =
    "import sys, time, openpyxl\n"
    "ours, out = sys.argv[1], sys.argv[2]\n"
    "src = openpyxl.load_workbook(ours)\n"
    "sheets = [(ws.title, [[c.value for c in row] for row in ws.iter_rows()]) for ws in "
    "src.worksheets]\n"
    "print('ready', flush=True)\n"
    "for line in sys.stdin:\n"
    "    cmd = line.strip()\n"
    "    t = time.perf_counter()\n"
    "    if cmd == 'export':\n"
    "        wb = openpyxl.Workbook(); wb.remove(wb.active)\n"
    "        for title, rows in sheets:\n"
    "            ws = wb.create_sheet(title)\n"
    "            for row in rows: ws.append(row)\n"
    "        wb.save(out)\n"
    "    elif cmd == 'import':\n"
    "        wb = openpyxl.load_workbook(ours)\n"
    "        data = [[c.value for c in row] for row in wb[sheets[0][0]].iter_rows()]\n"
    "    else:\n"
    "        break\n"
    "    print((time.perf_counter() - t) * 1000, flush=True)\n";

// The floor of an export: the cells of our export written straight through libxlsxwriter, their
// text already in UTF-8 (no rows to convert, no number fix, no read-back). [in] cells: per sheet,
// its name and rows.
struct FloorCell
{
    WorkbookCell::Kind kind = WorkbookCell::Kind::Empty;
    QByteArray text;
    double number = 0;
    bool flag = false;
};
struct FloorSheet
{
    QByteArray name;
    std::vector<std::vector<FloorCell>> rows;
};

std::vector<FloorSheet> FloorCells(const QString& file)
{
    std::vector<FloorSheet> out;
    XlsxReader reader;
    if (!reader.Open(file))
    {
        return out;
    }
    for (const QString& name : reader.SheetNames())
    {
        std::vector<WorkbookRow> rows;
        reader.ReadSheet(name, rows);
        FloorSheet sheet{name.toUtf8(), {}};
        for (const WorkbookRow& row : rows)
        {
            std::vector<FloorCell>& cells = sheet.rows.emplace_back();
            for (const WorkbookCell& cell : row)
            {
                cells.push_back({cell.kind, cell.text.toUtf8(), cell.number, cell.flag});
            }
        }
        out.push_back(std::move(sheet));
    }
    return out;
}

bool WriteFloor(const QString& file, const std::vector<FloorSheet>& sheets)
{
    lxw_workbook* workbook = workbook_new(QFile::encodeName(file).constData());
    if (workbook == nullptr)
    {
        return false;
    }
    for (const FloorSheet& sheet : sheets)
    {
        lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheet.name.constData());
        for (std::size_t r = 0; r < sheet.rows.size(); ++r)
        {
            for (std::size_t c = 0; c < sheet.rows[r].size(); ++c)
            {
                const FloorCell& cell = sheet.rows[r][c];
                const auto row = static_cast<lxw_row_t>(r);
                const auto col = static_cast<lxw_col_t>(c);
                switch (cell.kind)
                {
                case WorkbookCell::Kind::Text:
                    worksheet_write_string(worksheet, row, col, cell.text.constData(), nullptr);
                    break;
                case WorkbookCell::Kind::Number:
                    worksheet_write_number(worksheet, row, col, cell.number, nullptr);
                    break;
                case WorkbookCell::Kind::Bool:
                    worksheet_write_boolean(worksheet, row, col, cell.flag ? 1 : 0, nullptr);
                    break;
                case WorkbookCell::Kind::Empty:
                    break;
                }
            }
        }
    }
    return workbook_close(workbook) == LXW_NO_ERROR;
}

// Ours and openpyxl on the same sheet, interleaved in one run: each iteration exports the store's
// 2 000 rows (ours), writes the same cells (openpyxl), imports our export (ours), reads it
// (openpyxl). Reports the medians and the ratios openpyxl / ours (above 1: we are faster).
void BM_AgainstOpenpyxl(benchmark::State& state)
{
    const QString python = FindOpenpyxlPython();
    if (python.isEmpty())
    {
        state.SkipWithError("no python3 with openpyxl: reference not measured");
        return;
    }
    Motor_ParamManager store(Folder().filePath(QStringLiteral("bench.db")));
    store.set_Items(MakeRows());
    const QString ours = Folder().filePath(QStringLiteral("ours.xlsx"));
    if (!store.Export(ours, XlsxWriter::Existing::Replace))
    {
        state.SkipWithError("export failed");
        return;
    }
    QProcess server;
    server.start(python, {QStringLiteral("-c"), QString::fromUtf8(kOpenpyxlServer), ours,
                          Folder().filePath(QStringLiteral("openpyxl.xlsx"))});
    const auto answer = [&server]() -> double {
        while (!server.canReadLine())
        {
            if (!server.waitForReadyRead(600000))
            {
                return -1;
            }
        }
        const QByteArray line = server.readLine().trimmed();
        bool ok = false;
        const double ms = line.toDouble(&ok);
        return ok ? ms : (line == "ready" ? 0 : -1);
    };
    const auto ask = [&](const char* command) {
        server.write(command);
        server.waitForBytesWritten();
        return answer();
    };
    if (!server.waitForStarted() || answer() != 0)
    {
        state.SkipWithError("the openpyxl process did not start");
        return;
    }
    const std::vector<FloorSheet> floorCells = FloorCells(ours);
    const QString floorFile = Folder().filePath(QStringLiteral("floor.xlsx"));
    std::vector<double> floorExport;
    std::vector<double> oursExport;
    std::vector<double> oursImport;
    std::vector<double> refExport;
    std::vector<double> refImport;
    QElapsedTimer timer;
    for (auto _ : state)
    {
        timer.start();
        const bool exported = store.Export(ours, XlsxWriter::Existing::Replace);
        oursExport.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        refExport.push_back(ask("export\n"));
        timer.start();
        const bool floorWritten = WriteFloor(floorFile, floorCells);
        floorExport.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        Motor_ParameterList svr;
        Motor_ParameterList sdo;
        timer.start();
        const bool imported = Motor_ParamManager::OpenExcel(ours, svr, sdo);
        oursImport.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        refImport.push_back(ask("import\n"));
        if (!exported || !imported || !floorWritten || svr.size() != kRows ||
            refExport.back() < 0 || refImport.back() < 0)
        {
            state.SkipWithError("a run failed");
            break;
        }
    }
    server.write("quit\n");
    server.closeWriteChannel();
    server.waitForFinished(10000);
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double oe = median(oursExport);
    const double oi = median(oursImport);
    const double re = median(refExport);
    const double ri = median(refImport);
    const double fe = median(floorExport);
    state.counters["floor_export_ms"] = fe;
    state.counters["export_over_floor"] = fe > 0 ? oe / fe : 0;
    state.counters["ours_export_ms"] = oe;
    state.counters["openpyxl_export_ms"] = re;
    state.counters["ours_import_ms"] = oi;
    state.counters["openpyxl_import_ms"] = ri;
    state.counters["export_ratio"] = oe > 0 ? re / oe : 0;
    state.counters["import_ratio"] = oi > 0 ? ri / oi : 0;
    std::printf("workbook %d rows x %d columns, same sheet, interleaved: export ours %.1f ms, "
                "libxlsxwriter floor %.1f ms (ours / floor %.2f), openpyxl %.1f ms (x%.1f); "
                "import ours %.1f ms, openpyxl %.1f ms (x%.1f)\n",
                kRows, kColumns, oe, fe, fe > 0 ? oe / fe : 0, re, oe > 0 ? re / oe : 0, oi, ri,
                oi > 0 ? ri / oi : 0);
}
BENCHMARK(BM_AgainstOpenpyxl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
