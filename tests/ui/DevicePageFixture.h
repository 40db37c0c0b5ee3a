#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../EngineWait.h"
#include "bus/SerialPortNames.h"
#include "core/Global.h"
#include "device/engine/Motor_Driver.h"
#include "drive/DriveSim.h"
#include "stores/Motor_ParamManager.h"
#include "ui/communication/Communication.h"

// The connection page and the device panels against the simulated drive: the settings in a
// temporary file, the run's port choice at its defaults, no extra ports from the environment,
// the shipped definitions in the engine's store (as the main window loads them), and a fake
// device enumeration the test fills.
class DevicePageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_previousSettings = Global::SettingsFileForTest();
        Global::SetSettingsFileForTest(m_dir.filePath(QStringLiteral("settings.ini")));
        m_hadExtra = qEnvironmentVariableIsSet(kExtraPortsVariable);
        m_previousExtra = qgetenv(kExtraPortsVariable);
        qunsetenv(kExtraPortsVariable);
        Global::PortIndex = Global::kDefaultPortIndex;
        Global::BaudRate = Global::kDefaultBaudRate;
        Communication::ForgetRestoredChoiceForTest();
        Motor_ParamManager store(QString::fromUtf8(VANTRIQ_SHIPPED_DATABASE));
        store.OpenSQLite();
        driver.ParamManager().set_Items(store.Items());
        driver.ParamManager().set_SDOs(store.SDOs());
    }

    void TearDown() override
    {
        driver.Close();
        if (m_hadExtra)
        {
            qputenv(kExtraPortsVariable, m_previousExtra);
        }
        else
        {
            qunsetenv(kExtraPortsVariable);
        }
        Global::SetSettingsFileForTest(m_previousSettings);
    }

    // Starts the simulated drive (its parameter upload on, so an initialisation can succeed)
    // and returns its port path.
    QString StartSim(drivesim::Options options = {})
    {
        options.ParamInfoUpload = true;
        sim = std::make_unique<drivesim::DriveSim>(std::move(options));
        const std::string path = sim->Start();
        EXPECT_FALSE(path.empty()) << sim->LastError();
        return QString::fromStdString(path);
    }

    // Offers [in] path as the adapter the enumeration finds.
    void OfferPort(const QString& path)
    {
        ports = {{path, 0x1A86, 0x7523, QStringLiteral("USB Serial")}};
    }

    SerialPortEnumerator Enumerator()
    {
        return [this] { return ports; };
    }

    // The frames of communication type [in] type the simulated drive received.
    std::vector<drivesim::Received> FramesOf(int type) const
    {
        std::vector<drivesim::Received> out;
        for (const drivesim::Received& r : sim->ReceivedLog())
        {
            if (r.What == drivesim::Received::Kind::Frame && r.Type == type)
            {
                out.push_back(r);
            }
        }
        return out;
    }

    static std::optional<QString> SavedPort()
    {
        return Global::ReadSettingText(Communication::kSettingsSection,
                                       Communication::kSettingsName, QString());
    }

    QList<SerialPortDesc> ports;
    std::unique_ptr<drivesim::DriveSim> sim;
    Motor_Driver driver; // after sim: goes first; the pages of a test go before both

private:
    QTemporaryDir m_dir;
    QString m_previousSettings;
    bool m_hadExtra = false;
    QByteArray m_previousExtra;
};
