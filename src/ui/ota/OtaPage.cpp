#include "ui/ota/OtaPage.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "core/Handover.h"
#include "device/engine/Motor_Driver.h"

namespace {
QString Css(QRgb colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(qRed(colour))
        .arg(qGreen(colour))
        .arg(qBlue(colour))
        .arg(qAlpha(colour));
}
} // namespace

void OtaBarLook::ApplyTo(QProgressBar& bar, bool busy) const
{
    const int maximum = std::max(Maximum, 1);
    if (busy)
    {
        bar.setRange(0, 0);
    }
    else
    {
        bar.setRange(0, maximum);
        bar.setValue(std::clamp(Value, 0, maximum));
    }
    QString css = QStringLiteral("QProgressBar { border: 1px solid rgba(128, 128, 128, 128);");
    if (Background)
    {
        css += QStringLiteral(" background-color: ") + Css(*Background) + QLatin1Char(';');
    }
    css += QStringLiteral(" } QProgressBar::chunk { background-color: ") + Css(Foreground) +
           QStringLiteral("; }");
    // A new style sheet restyles the bar: only when the colours changed.
    if (bar.styleSheet() != css)
    {
        bar.setStyleSheet(css);
    }
}

OtaPage::OtaPage(Motor_Driver& driver, FilePicker picker, QWidget* parent)
    : QWidget(parent), m_driver(driver), m_picker(picker ? std::move(picker) : SystemFilePicker())
{}

void OtaPage::Attach(const Controls& controls, bool followProgress)
{
    m_controls = controls;
    m_controls.Progress->setTextVisible(false);
    m_controls.FilePath->setReadOnly(true);
    m_controls.Info->setWordWrap(true);
    connect(m_controls.Browse, &QPushButton::clicked, this, &OtaPage::ButtonBrowse_Click);
    if (followProgress)
    {
        // The bar shows where the update stands: packets faster than the UI takes them merge.
        m_driver.OnOtaProgress.AddLatest(
            this, [this](const Motor_Ota* ota) { MON_OnOtaProgress(ota->OtaProgress()); });
    }
    ShowState();
}

void OtaPage::Queue(std::function<void()> change)
{
    // Queued on purpose, also on the UI thread: the change shows after the running handler, in
    // the order queued, and is dropped with the page.
    PostQueued(this, [this, change = std::move(change)] {
        change();
        ShowState();
    });
}

void OtaPage::ShowState()
{
    if (!isVisible())
    {
        return;
    }
    m_bar.ApplyTo(*m_controls.Progress, m_bar.Busy);
    m_controls.FilePath->setText(m_path);
    m_controls.Info->setText(m_info);
    m_controls.Browse->setEnabled(!m_running);
    m_controls.Start->setEnabled(!m_running);
    ShowOwnState();
}

void OtaPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ShowState();
}

void OtaPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A busy bar animates on its own timer; hidden, it rests until shown again.
    if (m_bar.Busy)
    {
        m_bar.ApplyTo(*m_controls.Progress, false);
    }
}

void OtaPage::ButtonBrowse_Click()
{
    if (m_running)
    {
        return;
    }
    const QString path = m_picker(window(), OtaImageFile::kPickerTitle, PickerFilter());
    if (path.isEmpty())
    {
        return;
    }
    TakeFile(path);
}

void OtaPage::TakeFile(const QString& path)
{
    const OtaImageFile::Outcome outcome = m_image.Load(path);
    const int packets = m_image.PacketCount();
    Queue([this, outcome, packets, path] {
        if (outcome.Loaded)
        {
            m_bar.Maximum = packets;
            m_bar.SetColours(OtaBarLook::kGrey, OtaBarLook::kGreen);
            m_path = path;
        }
        m_info = outcome.Text;
    });
}

void OtaPage::MON_OnOtaProgress(int progress)
{
    m_bar.Value = progress;
    ShowState();
}

bool OtaPage::BeginRun(bool busy)
{
    if (m_running)
    {
        // A second click that came before the buttons showed as disabled.
        return false;
    }
    if (!m_image.HasImage())
    {
        Queue([this] { m_info = kNoImageText; });
        return false;
    }
    m_running = true;
    Queue([this, busy] {
        m_bar.Busy = busy;
        m_bar.SetColours(OtaBarLook::kGrey, OtaBarLook::kGreen);
        m_info = kRunningText;
    });
    return true;
}

void OtaPage::EndRun(bool succeeded, bool recolourOnSuccess)
{
    Queue([this, succeeded, recolourOnSuccess] {
        if (succeeded)
        {
            // The drive confirmed the whole image: the bar is full, whatever packet number
            // (0-based) the last acknowledgement carried.
            m_bar.Value = m_bar.Maximum;
            m_info = kSuccessText;
            if (recolourOnSuccess)
            {
                m_bar.SetColours(OtaBarLook::kGreen, OtaBarLook::kGreen);
            }
        }
        else
        {
            m_info = kFailureText;
            m_bar.SetColours(OtaBarLook::kRed, OtaBarLook::kRed);
        }
        m_bar.Busy = false;
        m_running = false;
    });
}
