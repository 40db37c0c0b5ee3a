/*
 * Creates the drive record's two pairs of chart configuration and model, hands them to another
 * thread on request, and turns motor-model codes into display text through one table shared by all
 * records.
 */
#include "device/engine/Motor_Data.h"

#include "osc/OSC_Config.h"
#include "osc/OscPlotViewModel.h"

// The chart models belong to the thread that creates the record (the UI thread); the curve-
// following test keeps its configurations in the settings section "REC".
Motor_Data::Motor_Data()
    : OscConfig(std::make_shared<OSC_Config>()), OscPlot(OscPlotViewModel::Create()),
      RecConfig(std::make_shared<OSC_Config>()), RecPlot(OscPlotViewModel::Create())
{
    RecConfig->KeyName = QStringLiteral("REC");
}

Motor_Data::~Motor_Data() = default;

void Motor_Data::MoveModelsToThread(QThread* thread)
{
    const std::array<QObject*, 4> models{OscConfig.get(), OscPlot.get(), RecConfig.get(),
                                         RecPlot.get()};
    for (QObject* model : models)
    {
        // Skipping models already on the target thread makes a repeated call harmless. Qt only
        // lets an object be moved away from the thread it currently lives on.
        if (model != nullptr && model->thread() != thread)
        {
            model->moveToThread(thread);
        }
    }
}

const std::array<QString, Motor_Data::kModelNameCount>& Motor_Data::ModelNames()
{
    // Built once on the first call, which C++ makes thread-safe, so the returned reference stays
    // valid for later callers.
    static const std::array<QString, kModelNameCount> names = [] {
        std::array<QString, kModelNameCount> table;
        for (int code = 1; code < kModelNameCount; ++code)
        {
            table[static_cast<std::size_t>(code)] = QString::number(code) + QLatin1Char(':');
        }
        return table;
    }();
    return names;
}

QString Motor_Data::ModelName(int code)
{
    // The range check also guards the cast below against negative codes: 3 gives "3:", while 16
    // and -1 fall through to "16" and "-1", without the colon.
    if (code >= 0 && code < kModelNameCount)
    {
        return ModelNames()[static_cast<std::size_t>(code)];
    }
    return QString::number(code);
}
