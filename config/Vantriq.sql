-- Parameter definitions of the integrated servo drive: the tool's database and the simulated
-- drive's parameter table. The build turns this text into Config/Vantriq.db.
--
-- Every cell is TEXT: the loader ignores integer cells, so codes, bounds and sub-indices are
-- written as text ('0x2001', '100', '1e3'). Max and Min may also be REAL.
-- Type names: u8 s8 u16 s16 u32 s32 f32 u64 s64 f64 (also uint8 ... float, double) and string.
-- "Right" is the access level the drive documents for a parameter; the tool shows it as
-- information and never enforces it.

BEGIN TRANSACTION;

-- CAN servo parameters, addressed by a 16-bit code. The code is the word the drive's own
-- parameter list (its information upload) gives the parameter: the group in bits 12-15 and the
-- index within the group in bits 0-11, counted from 0 without gaps:
--   group 0 (0x0nnn) writable texts, group 1 (0x1nnn) read-only texts,
--   group 2 (0x2nnn) writable numbers, group 3 (0x3nnn) read-only numbers.
-- So the table loaded from this file before connecting and the table the upload builds hold the
-- same rows with the same codes, names and types, in the same order, and the simulated drive
-- answers every code as the upload names it. Group 0 stays empty: its first word would be 0,
-- which the table build takes for an entry the upload never reached. Prop follows the group as
-- the upload's rows show it: "只读" for groups 1 and 3, "设定" for group 2 ("只写" marks a
-- writable number the drive does not read back).
-- The names the tool wires by name (compared lower-cased): WarnSta, FaultSta, MechPos,
-- MechVelF, ElecOffset, Traj_Vel, Traj_Acc and AppCodeName.
CREATE TABLE "T_ServoParam" (
    "Code"  TEXT NOT NULL,
    "Name"  TEXT NOT NULL,
    "Desc"  TEXT,
    "Type"  TEXT,
    "Prop"  TEXT,
    "Unit"  TEXT,
    "Curr"  TEXT,
    "Right" TEXT,
    "Group" TEXT,
    "Max"   TEXT,
    "Min"   TEXT
);

INSERT INTO "T_ServoParam" ("Code", "Name", "Desc", "Type", "Prop", "Unit", "Curr", "Right", "Group", "Max", "Min") VALUES
    ('0x1000', 'AppCodeName',  '产品型号',       'String', '只读', '',        'VQ-IS60',      '0', '系统参数', '0', '0'),
    ('0x1001', 'FirmwareVer',  '固件版本',       'String', '只读', '',        '2.3.7',        '0', '系统参数', '0', '0'),
    ('0x1002', 'SerialNo',     '产品序列号',     'String', '只读', '',        'SN-2026-0001', '0', '系统参数', '0', '0'),
    ('0x2000', 'MechOffset',   '机械零位偏置',   'F32',    '设定', 'rad',     '0',      '1', '电机参数', '3.1415926',  '-3.1415926'),
    ('0x2001', 'PolePairs',    '极对数',         'U8',     '设定', '',        '14',     '2', '电机参数', '50',         '1'),
    ('0x2002', 'RatedCurrent', '额定电流',       'F32',    '设定', 'A',       '6.5',    '2', '电机参数', '40',         '0'),
    ('0x2003', 'PeakCurrent',  '峰值电流',       'F32',    '设定', 'A',       '18',     '2', '电机参数', '60',         '0'),
    ('0x2004', 'GearRatio',    '减速比',         'F32',    '设定', '',        '9',      '1', '电机参数', '200',        '1'),
    ('0x2005', 'CanTimeout',   'CAN通信超时',    'U32',    '设定', 'ms',      '0',      '0', '通信参数', '100000',     '0'),
    ('0x2006', 'ZeroSta',      '上电零位标志',   'U8',     '设定', '',        '0',      '0', '通信参数', '1',          '0'),
    ('0x2007', 'RunMode',      '运行模式',       'U8',     '设定', '',        '0',      '0', '控制参数', '5',          '0'),
    ('0x2008', 'IqRef',        '电流指令',       'F32',    '设定', 'A',       '0',      '0', '控制参数', '18',         '-18'),
    ('0x2009', 'SpdRef',       '速度指令',       'F32',    '设定', 'rad/s',   '0',      '0', '控制参数', '30',         '-30'),
    ('0x200A', 'LimitTorque',  '转矩限制',       'F32',    '设定', 'Nm',      '12',     '1', '控制参数', '17',         '0'),
    ('0x200B', 'CurKp',        '电流环比例增益', 'F32',    '设定', '',        '0.125',  '2', '电流环',   '200',        '0'),
    ('0x200C', 'CurKi',        '电流环积分增益', 'F32',    '设定', '',        '0.0158', '2', '电流环',   '200',        '0'),
    ('0x200D', 'CurFiltGain',  '电流滤波系数',   'F32',    '设定', '',        '0.1',    '2', '电流环',   '1',          '0'),
    ('0x200E', 'LocRef',       '位置指令',       'F32',    '设定', 'rad',     '0',      '0', '控制参数', '1e3',        '-1e3'),
    ('0x200F', 'LimitSpd',     '速度限制',       'F32',    '设定', 'rad/s',   '2',      '1', '位置环',   '30',         '0'),
    ('0x2010', 'LimitCur',     '电流限制',       'F32',    '设定', 'A',       '2',      '1', '速度环',   '18',         '0'),
    ('0x2011', 'LocKp',        '位置环比例增益', 'F32',    '设定', '',        '30',     '1', '位置环',   '200',        '0'),
    ('0x2012', 'SpdKp',        '速度环比例增益', 'F32',    '设定', '',        '1',      '1', '速度环',   '200',        '0'),
    ('0x2013', 'SpdKi',        '速度环积分增益', 'F32',    '设定', '',        '0.002',  '1', '速度环',   '200',        '0'),
    ('0x2014', 'SpdFiltGain',  '速度滤波系数',   'F32',    '设定', '',        '0.1',    '1', '速度环',   '1',          '0'),
    ('0x2015', 'AccRad',       '速度模式加速度', 'F32',    '设定', 'rad/s^2', '20',     '1', '速度环',   '1000',       '0'),
    ('0x2016', 'Traj_Vel',     '位置模式轨迹速度', 'F32',  '设定', 'rad/s',   '10',     '1', '位置环',   '30',         '0'),
    ('0x2017', 'Traj_Acc',     '位置模式轨迹加速度', 'F32', '设定', 'rad/s^2', '10',    '1', '位置环',   '1000',       '0'),
    ('0x2018', 'EncoderType',  '编码器类型',     'U8',     '设定', '',        '0',      '2', '电机参数', '3',          '0'),
    ('0x2019', 'SaveParam',    '保存参数',       'U8',     '只写', '',        '',       '1', '系统参数', '1',          '0'),
    ('0x201A', 'SpdOffset',    '速度零偏',       'S16',    '设定', '',        '0',      '2', '速度环',   '32767',      '-32768'),
    ('0x3000', 'MechPos',      '机械位置',       'F32',    '只读', 'rad',     '0',      '0', '状态监控', '1000',       '-1000'),
    ('0x3001', 'MechVelF',     '机械速度(滤波)', 'F32',    '只读', 'rad/s',   '0',      '0', '状态监控', '50',         '-50'),
    ('0x3002', 'ElecOffset',   '电角度偏置',     'F32',    '只读', 'rad',     '0',      '0', '电机参数', '6.2831853',  '0'),
    ('0x3003', 'VBus',         '母线电压',       'F32',    '只读', 'V',       '48',     '0', '状态监控', '60',         '0'),
    ('0x3004', 'MotorTemp',    '电机温度',       'F32',    '只读', '℃',       '25',     '0', '状态监控', '150',        '-40'),
    ('0x3005', 'DriverTemp',   '驱动器温度',     'F32',    '只读', '℃',       '30',     '0', '状态监控', '150',        '-40'),
    ('0x3006', 'FaultSta',     '故障状态字',     'U32',    '只读', '',        '0',      '0', '状态监控', '4294967295', '0'),
    ('0x3007', 'WarnSta',      '告警状态字',     'U32',    '只读', '',        '0',      '0', '状态监控', '4294967295', '0'),
    ('0x3008', 'RunTime',      '累计运行时间',   'U64',    '只读', 's',       '0',      '0', '系统参数', '1e12',       '0'),
    ('0x3009', 'Energy',       '累计能耗',       'F64',    '只读', 'Wh',      '0',      '0', '系统参数', '1e9',        '0'),
    ('0x300A', 'PosCount',     '多圈位置计数',   'S32',    '只读', 'cnt',     '0',      '0', '状态监控', '2147483647', '-2147483648');

-- CAN SDO parameters (CiA 402 objects), addressed by index and sub-index.
CREATE TABLE "T_SdoParam" (
    "Index"    TEXT NOT NULL,
    "SubIndex" TEXT NOT NULL,
    "Name"     TEXT NOT NULL,
    "Desc"     TEXT,
    "Type"     TEXT,
    "Prop"     TEXT,
    "Unit"     TEXT,
    "Curr"     TEXT,
    "Right"    TEXT,
    "Group"    TEXT,
    "Max"      TEXT,
    "Min"      TEXT
);

INSERT INTO "T_SdoParam" ("Index", "SubIndex", "Name", "Desc", "Type", "Prop", "Unit", "Curr", "Right", "Group", "Max", "Min") VALUES
    ('0x1000', '0', 'DeviceType',          '设备类型',       'U32',    '只读', '',     '0x00020192', '0', '通信对象', '4294967295', '0'),
    ('0x1008', '0', 'DeviceName',          '设备名称',       'String', '只读', '',     '',           '0', '通信对象', '0',          '0'),
    ('0x1009', '0', 'HardwareVersion',     '硬件版本',       'String', '只读', '',     '',           '0', '通信对象', '0',          '0'),
    ('0x100A', '0', 'SoftwareVersion',     '软件版本',       'String', '只读', '',     '',           '0', '通信对象', '0',          '0'),
    ('0x1018', '1', 'VendorId',            '厂商代码',       'U32',    '只读', '',     '0',          '0', '通信对象', '4294967295', '0'),
    ('0x1018', '2', 'ProductCode',         '产品代码',       'U32',    '只读', '',     '0',          '0', '通信对象', '4294967295', '0'),
    ('0x1018', '3', 'RevisionNumber',      '修订号',         'U32',    '只读', '',     '0',          '0', '通信对象', '4294967295', '0'),
    ('0x1018', '4', 'SerialNumber',        '序列号',         'U32',    '只读', '',     '0',          '0', '通信对象', '4294967295', '0'),
    ('0x603F', '0', 'ErrorCode',           '错误码',         'U16',    '只读', '',     '0',          '0', '驱动对象', '65535',      '0'),
    ('0x6040', '0', 'Controlword',         '控制字',         'U16',    '读写', '',     '0',          '0', '驱动对象', '65535',      '0'),
    ('0x6041', '0', 'Statusword',          '状态字',         'U16',    '只读', '',     '0',          '0', '驱动对象', '65535',      '0'),
    ('0x6060', '0', 'ModesOfOperation',    '运行模式',       'S8',     '读写', '',     '8',          '0', '驱动对象', '10',         '-4'),
    ('0x6061', '0', 'ModesDisplay',        '运行模式显示',   'S8',     '只读', '',     '0',          '0', '驱动对象', '10',         '-4'),
    ('0x6064', '0', 'PositionActual',      '实际位置',       'S32',    '只读', 'cnt',  '0',          '0', '驱动对象', '2147483647', '-2147483648'),
    ('0x606C', '0', 'VelocityActual',      '实际速度',       'S32',    '只读', 'cnt/s', '0',         '0', '驱动对象', '2147483647', '-2147483648'),
    ('0x6071', '0', 'TargetTorque',        '目标转矩',       'S16',    '读写', '0.1%', '0',          '0', '驱动对象', '3000',       '-3000'),
    ('0x607A', '0', 'TargetPosition',      '目标位置',       'S32',    '读写', 'cnt',  '0',          '0', '驱动对象', '2147483647', '-2147483648'),
    ('0x6081', '0', 'ProfileVelocity',     '轮廓速度',       'U32',    '读写', 'cnt/s', '131072',    '0', '驱动对象', '4294967295', '0'),
    ('0x6083', '0', 'ProfileAcceleration', '轮廓加速度',     'U32',    '读写', 'cnt/s^2', '262144',  '0', '驱动对象', '4294967295', '0'),
    ('0x60FF', '0', 'TargetVelocity',      '目标速度',       'S32',    '读写', 'cnt/s', '0',         '0', '驱动对象', '2147483647', '-2147483648');

-- Names of the drive's own parameter list with the texts the tables show for them: the rows
-- the upload builds take their description, unit and group from here by name, so they read as
-- the rows loaded from T_ServoParam.
CREATE TABLE "T_ParamDictionary" (
    "Name"  TEXT NOT NULL,
    "Desc"  TEXT,
    "Unit"  TEXT,
    "Group" TEXT
);

INSERT INTO "T_ParamDictionary" ("Name", "Desc", "Unit", "Group")
    SELECT "Name", "Desc", "Unit", "Group" FROM "T_ServoParam";

-- EtherCAT function parameters. "Pn" codes are vendor objects at index 0x2000 + the digits
-- (Pn001 is 0x2001); "PnF" codes are service parameters, shown only after the service unlock.
CREATE TABLE "T_FunParamEth" (
    "Code"     TEXT NOT NULL,
    "SubIndex" TEXT NOT NULL,
    "size"     TEXT,
    "name"     TEXT NOT NULL,
    "Desc"     TEXT,
    "Type"     TEXT,
    "Prop"     TEXT,
    "Unit"     TEXT,
    "Curr"     TEXT,
    "Right"    TEXT,
    "Group"    TEXT,
    "Default"  TEXT,
    "Max"      TEXT,
    "Min"      TEXT
);

INSERT INTO "T_FunParamEth" ("Code", "SubIndex", "size", "name", "Desc", "Type", "Prop", "Unit", "Curr", "Right", "Group", "Default", "Max", "Min") VALUES
    ('1011',  '1', '4', 'RestoreDefault',   '恢复出厂参数',   'U32', '读写', '',      '', '1', '通信对象', '0',      '4294967295', '0'),
    ('1018',  '1', '4', 'VendorId',         '厂商代码',       'U32', '只读', '',      '', '0', '通信对象', '0',      '4294967295', '0'),
    ('6040',  '0', '2', 'Controlword',      '控制字',         'U16', '读写', '',      '', '0', '驱动对象', '0',      '65535',      '0'),
    ('6041',  '0', '2', 'Statusword',       '状态字',         'U16', '只读', '',      '', '0', '驱动对象', '0',      '65535',      '0'),
    ('6060',  '0', '1', 'ModesOfOperation', '运行模式',       'S8',  '读写', '',      '', '0', '驱动对象', '8',      '10',         '-4'),
    ('6064',  '0', '4', 'PositionActual',   '实际位置',       'S32', '只读', 'cnt',   '', '0', '驱动对象', '0',      '2147483647', '-2147483648'),
    ('607A',  '0', '4', 'TargetPosition',   '目标位置',       'S32', '读写', 'cnt',   '', '0', '驱动对象', '0',      '2147483647', '-2147483648'),
    ('Pn001', '0', '2', 'PolePairs',        '极对数',         'U16', '读写', '',      '', '2', '电机参数', '14',     '50',         '1'),
    ('Pn002', '0', '2', 'RatedCurrent',     '额定电流',       'U16', '读写', '0.01A', '', '2', '电机参数', '650',    '4000',       '0'),
    ('Pn003', '0', '2', 'PeakCurrent',      '峰值电流',       'U16', '读写', '0.01A', '', '2', '电机参数', '1800',   '6000',       '0'),
    ('Pn010', '0', '2', 'PosLoopGain',      '位置环增益',     'U16', '读写', '0.1/s', '', '1', '增益参数', '300',    '20000',      '0'),
    ('Pn011', '0', '2', 'SpdLoopGain',      '速度环增益',     'U16', '读写', '0.1Hz', '', '1', '增益参数', '100',    '20000',      '1'),
    ('Pn012', '0', '2', 'SpdIntegral',      '速度环积分时间', 'U16', '读写', '0.01ms', '', '1', '增益参数', '2000',  '51200',      '15'),
    ('Pn020', '0', '4', 'OverSpeedLevel',   '超速报警值',     'U32', '读写', 'rpm',   '', '1', '保护参数', '3000',   '10000',      '0'),
    ('Pn021', '0', '2', 'OverLoadLevel',    '过载报警值',     'U16', '读写', '%',     '', '1', '保护参数', '300',    '500',        '0'),
    ('PnF01', '0', '2', 'CurrentOffsetA',   'A相电流零偏',    'S16', '读写', '',      '', '3', '服务参数', '0',      '32767',      '-32768'),
    ('PnF02', '0', '2', 'CurrentOffsetB',   'B相电流零偏',    'S16', '读写', '',      '', '3', '服务参数', '0',      '32767',      '-32768'),
    ('PnF12', '0', '4', 'EncoderOffset',    '编码器零位',     'U32', '读写', 'cnt',   '', '3', '服务参数', '0',      '4294967295', '0');

COMMIT;

-- The drive's encoder configuration (bytes: low-speed-side type, high-speed-side type, bit
-- count, 0), read and written by the encoder page.
INSERT INTO "T_SdoParam" ("Index", "SubIndex", "Name", "Desc", "Type", "Prop", "Unit", "Curr", "Right", "Group", "Max", "Min") VALUES
    ('0x7016', '0', 'EncoderConfig',       '编码器配置',     'U32',    '读写', '',     '0x00110301', '0', '电机对象', '4294967295', '0');

-- The motor's data (float32 unless noted), read and written by the motor-parameter page; the
-- motor model is an index into the tool's motor-model table.
INSERT INTO "T_SdoParam" ("Index", "SubIndex", "Name", "Desc", "Type", "Prop", "Unit", "Curr", "Right", "Group", "Max", "Min") VALUES
    ('0x7017', '0', 'PolePairs',           '极对数',         'F32',    '读写', '',     '7',          '0', '电机对象', '100',        '0'),
    ('0x7018', '0', 'RatedCurrent',        '额定电流',       'F32',    '读写', 'A',    '6.5',        '0', '电机对象', '1000',       '0'),
    ('0x7019', '0', 'GearRatio',           '减速比',         'F32',    '读写', '',     '10',         '0', '电机对象', '10000',      '0'),
    ('0x701E', '0', 'ProtectCurrent',      '最大电流',       'F32',    '读写', 'A',    '30',         '0', '电机对象', '1000',       '0'),
    ('0x7020', '0', 'PhaseR',              '相电阻',         'F32',    '读写', 'Ω',    '0.35',       '0', '电机对象', '1000',       '0'),
    ('0x7021', '0', 'PhaseL',              '相电感',         'F32',    '读写', 'mH',   '0.12',       '0', '电机对象', '1000',       '0'),
    ('0x7022', '0', 'TorqueKT',            '转矩常数',       'F32',    '读写', 'Nm/A', '0.08',       '0', '电机对象', '1000',       '0'),
    ('0x7024', '0', 'MotorModel',          '电机型号',       'U16',    '读写', '',     '3',          '0', '电机对象', '15',         '0');

-- The position mode's trajectory, written by the step test's "设定": the same two values as the
-- servo parameters Traj_Vel and Traj_Acc, reached as objects (the drive answers both from one
-- store, so the bounds are the servo parameters').
INSERT INTO "T_SdoParam" ("Index", "SubIndex", "Name", "Desc", "Type", "Prop", "Unit", "Curr", "Right", "Group", "Max", "Min") VALUES
    ('0x701C', '0', 'TrajVelocity',        '位置模式轨迹速度', 'F32',  '读写', 'rad/s',   '10',     '0', '电机对象', '30',         '0'),
    ('0x701D', '0', 'TrajAcceleration',    '位置模式轨迹加速度', 'F32', '读写', 'rad/s^2', '10',    '0', '电机对象', '1000',       '0');

-- The run mode (byte 0) and the jog command (7, on, the jog speed's 16-bit code) in one object,
-- as the drive keeps them: the link initialisation reads the drive's mode from it, so the motion
-- panels show the mode the drive is in.
INSERT INTO "T_SdoParam" ("Index", "SubIndex", "Name", "Desc", "Type", "Prop", "Unit", "Curr", "Right", "Group", "Max", "Min") VALUES
    ('0x7005', '0', 'RunMode',             '运行模式',       'U32',    '读写', '',     '0',          '0', '电机对象', '4294967295', '0');
