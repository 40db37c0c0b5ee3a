#pragma once

#include <QString>

#include "core/DataType.h"

// One parameter as the drive describes it in a parameter-information upload. A plain value; all
// zero or empty in a new entry.
struct Motor_ParamInfo
{
    double Maximum = 0.0;
    double Minimum = 0.0;
    double Precision = 0.0;
    double Value = 0.0;
    QString Name;
    // Value of a text parameter.
    QString Text;
    int Code = 0;
    DATA_TYPE Type = DATA_TYPE::U8;
    // Permission bits.
    int Perm = 0;
    // Text form of a numeric value.
    QString ValueText;

    // The line the information parser logs:
    //   numeric: "0x[" code "] 名称:" name " 类型:" type " Perm:" perm " 范围:" min "~" max
    //            ", 精度:" precision " 数值:" value ("0.###")
    //   STR:     "0x[" code "] 名称:" name " 类型:" type " Perm:" perm " 数值:" text
    QString ToString() const;
};
