// UcServoParam: the bulk operations of the tool bar (read attributes, read all, read SDO, write
// all, restore defaults). The timed read is the two bound controls and nothing else.

#include <array>
#include <exception>
#include <initializer_list>

#include "core/Global.h"
#include "ui/device/UcServoParam.h"
#include "ui/tools/OffUiTask.h"
#include "ui_UcServoParam.h"

namespace {
// The arguments the drive's bulk operations are run with.
constexpr double kReadAllGapMs = 10.0;
constexpr double kReadSdoGapMs = 5.0;
constexpr double kWriteAllGapMs = 10.0;
constexpr double kWriteSdoGapMs = 20.0;

QString WriteAllRemark(const Motor_Driver::WriteAllResult& svr,
                       const Motor_Driver::WriteAllResult& sdo)
{
    return QStringLiteral("伺服参数:\t 写入:") + QString::number(svr.Count) +
           QStringLiteral(", 成功: ") + QString::number(svr.Succeeded) + QStringLiteral("\r\n") +
           QStringLiteral("SDO参数:\t 写入:") + QString::number(sdo.Count) +
           QStringLiteral(", 成功: ") + QString::number(sdo.Succeeded);
}
} // namespace

void UcServoParam::SetBulkEnabled(bool enabled)
{
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
             ui->btnReadInfo, ui->btnReadAll, ui->btnReadSdo, ui->btnWriteAll})
    {
        b->setEnabled(enabled);
    }
}

bool UcServoParam::StartBulk(QAbstractButton* button)
{
    if (m_driver.IsTrace() || m_bulkButton != nullptr)
    {
        return false;
    }
    m_bulkButton = button;
    // Concurrent bulk reads would share the drive's one reply record and fail each other: the
    // other bulk buttons wait too.
    SetBulkEnabled(false);
    return true;
}

void UcServoParam::EndBulk()
{
    m_bulkButton = nullptr;
    SetBulkEnabled(true);
}

void UcServoParam::ButtonReadProp_Click()
{
    if (m_driver.IsTrace() || m_bulkButton != nullptr)
    {
        return;
    }
    m_readInfoColour = kWhite;
    ShowReadInfoColour();
    StartBulk(ui->btnReadInfo);
    Motor_Driver* engine = &m_driver;
    m_bulk.setFuture(RunOffUi([engine] { return engine->ReadAllParamInfo(); }));
}

void UcServoParam::ButtonReadAll_Click()
{
    if (!StartBulk(ui->btnReadAll))
    {
        return;
    }
    Motor_Driver* engine = &m_driver;
    m_bulk.setFuture(RunOffUi([engine] { return engine->ReadAllParamValue(true, kReadAllGapMs); }));
}

void UcServoParam::ButtonSdoReadAll_Click()
{
    if (!StartBulk(ui->btnReadSdo))
    {
        return;
    }
    Motor_Driver* engine = &m_driver;
    m_bulk.setFuture(RunOffUi([engine] { return engine->ReadAllSdoValue(false, kReadSdoGapMs); }));
}

void UcServoParam::Bulk_Finished()
{
    try
    {
        FinishedResult(m_bulk); // a task that threw rethrows here
    }
    catch (const std::exception& e)
    {
        Global::LogInfo(QString::fromLocal8Bit(e.what()), QStringLiteral("UcServoParam"));
    }
    catch (...)
    {
        Global::LogInfo(QStringLiteral("批量操作失败"), QStringLiteral("UcServoParam"));
    }
    EndBulk();
    // The values and statuses read are wider or narrower than what the columns were fitted to.
    FitColumnsToReadTexts();
}

void UcServoParam::ButtonWriteAll_Click()
{
    if (!StartBulk(ui->btnWriteAll))
    {
        return;
    }
    Motor_Driver* engine = &m_driver;
    m_writeAll.setFuture(RunOffUi([engine] {
        const Motor_Driver::WriteAllResult svr = engine->WriteAllParamValue(true, kWriteAllGapMs);
        const Motor_Driver::WriteAllResult sdo = engine->WriteAllSdoValue(true, kWriteSdoGapMs);
        return std::make_pair(svr, sdo);
    }));
}

void UcServoParam::WriteAll_Finished()
{
    // A task that failed reports as a failed write of nothing.
    std::pair<Motor_Driver::WriteAllResult, Motor_Driver::WriteAllResult> results;
    try
    {
        results = FinishedResult(m_writeAll);
    }
    catch (...)
    {
        Global::LogInfo(QStringLiteral("写入参数失败"), QStringLiteral("UcServoParam"));
    }
    EndBulk();
    FitColumnsToReadTexts();
    const bool ok = results.first.Ok && results.second.Ok;
    PromptRequest request;
    request.Title = QStringLiteral("参数");
    request.Info =
        QStringLiteral("写入差异参数") + (ok ? QStringLiteral("成功!") : QStringLiteral("失败!"));
    request.Remark = WriteAllRemark(results.first, results.second);
    request.Buttons = WinPrompt::Buttons::OK;
    request.Icon = ok ? WinPrompt::ShowIcon::Success : WinPrompt::ShowIcon::Error;
    m_prompt(this, request, {});
}

void UcServoParam::ButtonRestore_Click()
{
    if (!window()->isVisible() || m_driver.IsTrace())
    {
        return;
    }
    PromptRequest request;
    request.Title = QStringLiteral("确认");
    request.Info = QStringLiteral("要恢复默认参数吗?");
    request.Buttons = WinPrompt::Buttons::YesNo;
    request.Icon = WinPrompt::ShowIcon::Query;
    m_prompt(this, request, [this](WinPrompt::Result answer) {
        if (answer != WinPrompt::Result::Yes)
        {
            return;
        }
        // One frame, queued; no reply is awaited and nothing is read again.
        constexpr std::array<std::uint8_t, 4> kNoValue{};
        m_driver.WriteParameter(m_driver.DevID.load(), 0, DATA_TYPE::U8, kNoValue,
                                PARAM_OPER::RESTORE);
    });
}
