#pragma once

// What the engine's decoder targets share: raw serial bytes into a driver without a port.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "device/engine/Motor_Driver.h"

// A parameter row of the table the decoders file values into.
inline Motor_ParameterPtr FuzzRow(int code, DATA_TYPE type, int size)
{
    auto row = std::make_shared<Motor_Parameter>();
    row->set_Code(static_cast<std::uint16_t>(code));
    row->set_Type(type);
    row->set_DataSize(size);
    row->set_Name(QStringLiteral("p%1").arg(code, 4, 16));
    return row;
}

inline int FeedFrames(Motor_Driver& driver, const std::uint8_t* data, std::size_t size)
{
    return driver.ParseFrames(std::span(data, size));
}
